#pragma once
// Pipelines outside a take: a history item cleaned again, a file transcribed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "state/clears.h"

namespace vokari {
class App;
}

namespace vokari::recorder {

// `since`: the clears before `raw_text` was read, so that a clear after the
// read also drops the new row.
Result<std::string> reclean(App& app, std::string_view raw_text, int64_t mode_id,
                            const state::Clears& since);

// (raw transcript, cleaned text)
Result<std::pair<std::string, std::string>> run_pipeline(App& app, std::span<const uint8_t> audio,
                                                         std::string_view file_name,
                                                         std::string_view mime,
                                                         bool expand_snippets,
                                                         std::optional<double> duration);

}  // namespace vokari::recorder
