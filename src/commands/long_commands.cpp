// The commands that wait on the network or on long work. Each runs as one
// job on the pool for blocking work; no lock is held during a request.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/handlers.h"
#include "core/fd.h"
#include "core/file_uri.h"
#include "core/unicode.h"
#include "db/db.h"
#include "db/secret.h"
#include "openai/openai.h"
#include "recorder/reclean.h"
#include "state/app.h"

namespace vokari::commands {

namespace {

constexpr uint64_t kMaxUploadBytes = 25ull * 1024 * 1024;

std::string unreadable(int error) {
  return std::string("Kunne ikke læse filen: ") + std::strerror(error);
}

constexpr char kTooBig[] =
    "Filen er over 25 MB (OpenAIs grænse). Brug en kortere/komprimeret optagelse.";

// The chosen file, opened once: type and size are those of the descriptor
// that is read, whatever is put at the path meanwhile. Close-on-exec, so that
// a program started meanwhile (xdg-open) does not hold the user's file; and
// a FIFO at the path is refused without waiting for a writer.
std::expected<std::vector<uint8_t>, std::string> read_upload(const std::string& path) {
  fd::Owned file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return std::unexpected(unreadable(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(unreadable(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected("Vælg en almindelig lyd- eller videofil.");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return std::unexpected("Filen er tom.");
  if (size > kMaxUploadBytes) return std::unexpected(kTooBig);

  // One byte more than the limit at most: a file that grew meanwhile is
  // refused, not read to its end.
  std::vector<uint8_t> bytes(size);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxUploadBytes) break;
      bytes.resize(std::min<uint64_t>(bytes.size() + 64 * 1024, kMaxUploadBytes + 1));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(unreadable(errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  if (bytes.size() > kMaxUploadBytes) return std::unexpected(kTooBig);
  if (bytes.empty()) return std::unexpected("Filen er tom.");
  return bytes;
}

VerifyError key_check_error(const openai::KeyCheck& outcome) {
  namespace kc = openai::key_check;
  return std::visit(
      [](const auto& o) -> VerifyError {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, kc::Invalid>) {
          // One literal (OpenAI's secret keys begin "sk-"): g++ 12 at -O2
          // misreports `std::string(a) + b + c` here as -Warray-bounds.
          return {"invalid",
                  "Nøglen ser ugyldig ud. Tjek at du kopierede hele nøglen (starter med sk-)."};
        } else if constexpr (std::is_same_v<T, kc::NoCredit>) {
          return {"quota",
                  "Nøglen virker, men kontoen mangler saldo. Tilføj credits hos OpenAI under "
                  "Billing."};
        } else if constexpr (std::is_same_v<T, kc::Http>) {
          return {"http", "Uventet svar fra OpenAI (HTTP " + std::to_string(o.status) +
                              "). Prøv igen om lidt."};
        } else if constexpr (std::is_same_v<T, kc::Network>) {
          return {"network", "Kunne ikke nå OpenAI — tjek din internetforbindelse. (" + o.message + ")"};
        } else {
          return {"unknown", ""};  // Ok is handled by the caller
        }
      },
      outcome);
}

}  // namespace

std::pair<std::string, std::string> upload_meta(std::string_view path) {
  size_t dot = path.rfind('.');
  const std::string ext =
      unicode::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (ext == "mp3") return {"audio.mp3", "audio/mpeg"};
  if (ext == "m4a") return {"audio.m4a", "audio/mp4"};
  if (ext == "mp4") return {"audio.mp4", "video/mp4"};
  if (ext == "wav") return {"audio.wav", "audio/wav"};
  if (ext == "ogg" || ext == "oga") return {"audio.ogg", "audio/ogg"};
  if (ext == "flac") return {"audio.flac", "audio/flac"};
  if (ext == "webm") return {"audio.webm", "audio/webm"};
  if (ext == "mpeg" || ext == "mpga") return {"audio.mpeg", "audio/mpeg"};
  return {"audio.m4a", "audio/mp4"};
}

std::expected<std::string, VerifyError> connect_api_key_precheck(std::string key) {
  std::string trimmed(unicode::trim(key));
  if (trimmed.empty()) {
    return std::unexpected(VerifyError{"invalid", "Indtast din API-nøgle først."});
  }
  return trimmed;
}

std::expected<void, VerifyError> connect_api_key(App& app, std::string trimmed_key) {
  auto& state = app.state();
  const std::string base_url =
      state.db.patiently([](db::Connection& c) { return db::api_base(c); });
  const auto outcome = openai::verify_key(*state.http, base_url, trimmed_key);
  if (!std::holds_alternative<openai::key_check::Ok>(outcome)) {
    return std::unexpected(key_check_error(outcome));
  }
  auto stored =
      state.db.patiently([&](db::Connection& c) { return secret::set_key(c, trimmed_key); });
  if (!stored) {
    return std::unexpected(
        VerifyError{"unknown", "Kunne ikke gemme nøglen: " + stored.error().message()});
  }
  return {};
}

std::expected<TranscriptResult, std::string> transcribe_file(App& app, std::string path) {
  // The file dialog answers the chosen file as a URI, which carries any name
  // through the page; any other text is the path itself.
  if (auto local = file_uri::to_path(path)) path = std::move(*local);
  auto bytes = read_upload(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto [file_name, mime] = upload_meta(path);
  auto result = recorder::run_pipeline(app, *bytes, file_name, mime, false, std::nullopt);
  if (!result) return std::unexpected(s(result.error()));
  return TranscriptResult{std::move(result->first), std::move(result->second)};
}

std::expected<std::string, std::string> reprocess_history(App& app, int64_t id, int64_t mode_id) {
  // Before the read: a clear that commits after it must drop the new row too.
  const state::Clears since = app.state().clears();
  const std::optional<std::string> raw =
      app.state().db.patiently([&](db::Connection& c) { return db::get_history_raw(c, id); });
  if (!raw) return std::unexpected("kunne ikke finde optagelsen");
  auto cleaned = recorder::reclean(app, *raw, mode_id, since);
  if (!cleaned) return std::unexpected(s(cleaned.error()));
  return std::move(*cleaned);
}

}  // namespace vokari::commands
