#pragma once
// The release document of the feed:
//   {"version": "1.0.4", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}, ...}}
// or with "url" and "signature" at the top in place of "platforms".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/updater.h"

namespace vokari::update {

// This machine's name in "platforms" (linux-x86_64, linux-aarch64) and the
// ELF machine of its programs; an empty name on other machines.
struct Target {
  std::string_view name;
  uint16_t elf_machine = 0;
};
Target this_target();

// The trusted comment that a release's signature carries (scripts/release
// writes it): "vokari VERSION TARGET".
std::string release_comment(std::string_view version, std::string_view target_name);

// What the document offers. Its url and signature are empty when it has no
// package for the target; `no_package` then says why.
struct Offer {
  platform::Release release;
  std::optional<std::string> no_package;
};

// Fails when the document is not a JSON object or lacks a valid "version".
Result<Offer> parse_release(std::string_view document, std::string_view target_name);

}  // namespace vokari::update
