#pragma once
// The command surface of the pages.

#include <string>
#include <utility>

#include "core/error.h"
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

// Upload file name and MIME type for a chosen file.
std::pair<std::string, std::string> upload_meta(std::string_view path);

}  // namespace vokari::commands
