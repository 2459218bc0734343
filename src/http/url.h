#pragma once

#include <string_view>

namespace vokari::http {

// Whether a URL may carry a secret: https, or plain http to this machine
// (localhost, 127.0.0.1, [::1]). Case and surrounding blanks do not matter.
bool https_or_loopback(std::string_view url);

}  // namespace vokari::http
