#include "platform/session.h"

#include <cstdlib>

namespace vokari::platform {

namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

bool is_wayland_session(std::optional<std::string_view> session_type,
                        std::optional<std::string_view> wayland_display) {
  return session_type == "wayland" || (wayland_display && !wayland_display->empty());
}

bool is_wayland_session() {
  return is_wayland_session(env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"));
}

}  // namespace vokari::platform
