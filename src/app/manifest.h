#pragma once
// The application manifest: identity, the four windows, the content-security
// policy, one capability per window, the updater settings and the icons.

#include <span>

#include "core/error.h"
#include "platform/app_config.h"

namespace vokari::app {

// Everything but the page assets, which the program attaches from
// embedded_assets() (tests build the manifest without them).
platform::AppConfig build_manifest();

// A build defect in the manifest (a version that is not x.y.z, a capability
// for a window that does not exist, a window without a page).
Result<void> validate_manifest(const platform::AppConfig& config);

// The shell operations every window's pages may call, in groups.
std::span<const char* const> core_permissions();

// The application icon, `size` x `size` pixels.
platform::Image application_icon(uint32_t size);

// The 32 x 32 application icon.
platform::Image window_icon();

// The Brotli-compressed pages, generated from web/dist when the program is
// built; linked into the program only.
std::span<const platform::Asset> embedded_assets();

}  // namespace vokari::app
