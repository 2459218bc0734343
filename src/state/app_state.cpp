#include "state/app_state.h"

#include "audio/recorder.h"
#include "http/client.h"

namespace vokari::state {

// Takes over the connection, HTTP client and recorder; the destructor is defined here, where
// audio::Recorder is complete, as its unique_ptr requires.
AppState::AppState(db::Connection connection, std::shared_ptr<http::Client> http_client,
                   std::unique_ptr<audio::Recorder> audio_recorder)
    : db(std::move(connection)), http(std::move(http_client)), recorder(std::move(audio_recorder)) {}

AppState::~AppState() = default;

}  // namespace vokari::state
