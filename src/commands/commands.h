#pragma once
// The command surface of the pages.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"

namespace vokari {
class App;
}

namespace vokari::run {

// The dispatcher: false when the command name is unknown.
bool invoke_handler(App& app, platform::Invocation&& call);

}  // namespace vokari::run

namespace vokari::commands {

// The text of an error at the command boundary: its outermost message alone.
std::string s(const Error& error);

// Each command's name and the keys of its arguments, in the order they are
// taken: what the pages must send.
std::map<std::string, std::vector<std::string>> argument_keys();

// Upload file name and MIME type for a chosen file.
std::pair<std::string, std::string> upload_meta(std::string_view path);

// The error of connect_api_key: kind "invalid", "quota", "http", "network"
// or "unknown", and the text shown to the user.
struct VerifyError {
  std::string kind;
  std::string message;
};
void to_json(ordered_json& j, const VerifyError& e);

// The result of transcribe_file.
struct TranscriptResult {
  std::string raw;
  std::string cleaned;
};
void to_json(ordered_json& j, const TranscriptResult& t);

// An available update: the result of check_update.
struct UpdateInfo {
  std::string version;
  std::string notes;  // "" when the release has none
};
void to_json(ordered_json& j, const UpdateInfo& u);

// One imported vocabulary entry.
struct VocabItem {
  std::string term;
  std::string replacement;
};

}  // namespace vokari::commands
