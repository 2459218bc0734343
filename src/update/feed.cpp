/*
 * Reads the update feed's JSON release document into an Offer for one machine. parse_release fails
 * only on a malformed document or a member of the wrong type. A document with no package for this
 * machine still yields an Offer, with its version set and no_package saying why. this_target names
 * the machine at compile time, and release_comment builds the text a signature must carry.
 */
#include "update/feed.h"

#include <elf.h>

#include "core/json.h"

namespace vokari::update {

namespace {

constexpr char kBadDocument[] = "opdateringsoversigten er ugyldig";

// A null member counts as absent, so "notes": null is the same as no notes.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A text member: none when absent or null, an error when of another type.
Result<std::optional<std::string>> text(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) {
    return fail(std::string(kBadDocument) + ": \"" + key + "\" er ikke en tekst");
  }
  return std::optional<std::string>(value->get<std::string>());
}

// "url" and "signature" of one object; false when either is missing.
Result<bool> package_of(const json& object, platform::Release& release) {
  auto url = text(object, "url");
  if (!url) return fail(std::move(url.error()));
  auto signature = text(object, "signature");
  if (!signature) return fail(std::move(signature.error()));
  // An empty url or signature counts as missing, and release is then left untouched.
  if (!*url || !*signature || (*url)->empty() || (*signature)->empty()) return false;
  release.url = std::move(**url);
  release.signature = std::move(**signature);
  return true;
}

}  // namespace

Target this_target() {
#if defined(__x86_64__)
  return {"linux-x86_64", EM_X86_64};
#elif defined(__aarch64__)
  return {"linux-aarch64", EM_AARCH64};
#else
  // Other machines get an empty name, which parse_release treats as having no package in
  // "platforms". They also get EM_NONE, which is_executable_for refuses.
  return {"", EM_NONE};
#endif
}

std::string release_comment(std::string_view version, std::string_view target_name) {
  return "vokari " + std::string(version) + " " + std::string(target_name);
}

Result<Offer> parse_release(std::string_view document, std::string_view target_name) {
  // No exceptions here: a parse error yields a discarded value, checked just below.
  json doc = json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return fail(std::string(kBadDocument) + ": ikke et JSON-objekt");
  }
  Offer offer;
  platform::Release& r = offer.release;
  auto version = text(doc, "version");
  if (!version) return fail(std::move(version.error()));
  if (!*version) return fail(std::string(kBadDocument) + ": \"version\" mangler");
  r.version = std::move(**version);
  auto notes = text(doc, "notes");
  if (!notes) return fail(std::move(notes.error()));
  r.notes = std::move(*notes);
  auto pub_date = text(doc, "pub_date");
  if (!pub_date) return fail(std::move(pub_date.error()));
  // A missing date is stored as an empty text, whereas the notes stay optional.
  r.pub_date = pub_date->value_or("");

  // "platforms" holds one package per machine; without it the document's
  // own "url" and "signature" are the package.
  const json* source = &doc;
  if (const json* platforms = member(doc, "platforms")) {
    if (!platforms->is_object()) {
      return fail(std::string(kBadDocument) + ": \"platforms\" er ikke et objekt");
    }
    const std::string name(target_name);
    // Example: with target "linux-x86_64" and no such key, the offer returns with no_package
    // "ingen opdatering til denne maskine (linux-x86_64)".
    source = name.empty() ? nullptr : member(*platforms, name.c_str());
    if (source == nullptr) {
      offer.no_package = "ingen opdatering til denne maskine (" + name + ")";
      return offer;
    }
    if (!source->is_object()) {
      return fail(std::string(kBadDocument) + ": \"" + name + "\" er ikke et objekt");
    }
  }
  auto found = package_of(*source, r);
  if (!found) return fail(std::move(found.error()));
  // Missing package fields are no failure: the offer still carries version and notes.
  if (!*found) {
    offer.no_package = std::string(kBadDocument) + ": \"url\" eller \"signature\" mangler";
  }
  return offer;
}

}  // namespace vokari::update
