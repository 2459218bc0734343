#pragma once
// Which kind of desktop session this program runs in.

#include <optional>
#include <string_view>

namespace vokari::platform {

// Whether the session is Wayland (the program then runs under XWayland),
// from XDG_SESSION_TYPE and WAYLAND_DISPLAY; none stands for unset.
bool is_wayland_session(std::optional<std::string_view> session_type,
                        std::optional<std::string_view> wayland_display);

// The same, read from this process's environment.
bool is_wayland_session();

}  // namespace vokari::platform
