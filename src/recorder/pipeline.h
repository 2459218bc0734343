#pragma once
// The per-take settings snapshot, transcription and routing of a dictation.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/rows.h"
#include "state/clears.h"

namespace vokari {
class App;
}
namespace vokari::http {
class Client;
}

namespace vokari::recorder {

struct PipelineCfg {
  std::string base_url;
  std::string transcribe_model;
  std::string clean_model;
  std::string system_prompt;
  std::vector<db::VocabEntry> vocab;
  std::vector<db::Snippet> snippets;
  std::string language;
  double usd_dkk_rate = 6.9;
  double price_transcribe_per_min_usd = 0.006;
  double price_clean_in_per_1k_usd = 0.00015;
  double price_clean_out_per_1k_usd = 0.0006;
  int64_t mode_id = 1;
  bool clean_enabled = true;
  // The clears when the work began: its rows are not written after a later one.
  state::Clears clears;
  // The take being processed (0 outside a take): it changes the status and
  // the indicator only while it is the current take.
  uint64_t take = 0;
};

extern const std::vector<std::string_view> REMINDER_PHRASES;
extern const std::vector<std::string_view> WAKE_PHRASES;

struct KeyAndClient {
  std::string key;
  std::shared_ptr<http::Client> client;
};

PipelineCfg read_pipeline_cfg(App& app);
Result<KeyAndClient> key_and_client(App& app);
std::string ai_model(App& app);

// The vocabulary spellings (`replacement`) that are not blank, the first
// `limit` of them in list order, joined with ", "; "" for none. Each is
// trimmed, or kept as stored when `trim` is false.
std::string spelling_list(const std::vector<db::VocabEntry>& vocab, size_t limit,
                          bool trim = true);

// A clean-up system message: `prompt`, then the sentence that asks for the
// first 100 spellings of the vocabulary, when there are any.
std::string with_spellings(std::string prompt, const std::vector<db::VocabEntry>& vocab,
                           bool trim);

// The price in DKK of a chat request, from its token counts and the clean-up prices.
double chat_cost(const PipelineCfg& cfg, uint64_t prompt_tokens, uint64_t completion_tokens);

Result<std::string> transcribe_bytes(http::Client& client, const PipelineCfg& cfg,
                                     std::string_view key, std::span<const uint8_t> audio,
                                     std::string_view file_name, std::string_view mime);

// The price in DKK of transcribing `seconds` of audio.
double transcribe_cost(const PipelineCfg& cfg, double seconds);

// What a take has once its audio is transcribed.
struct Heard {
  PipelineCfg cfg;
  KeyAndClient kc;
  std::string transcript;
  double seconds = 0.0;
};

// Prepares and transcribes take number `take`; none when there was nothing to send.
Result<std::optional<Heard>> hear(App& app, std::span<const int16_t> samples, uint32_t rate,
                                  uint64_t take);

Result<void> process_recording(App& app, std::span<const int16_t> samples, uint32_t rate,
                               uint64_t take);

// The words after the first phrase that begins at word 0, 1 or 2; none without a match.
std::optional<std::string> strip_trigger(std::string_view text,
                                         const std::vector<std::string_view>& phrases);

// Vocabulary, fuzzy correction, layout commands, chat clean-up, snippets;
// then history and usage on a thread of their own.
Result<std::string> clean_and_finish(App& app, const PipelineCfg& cfg, std::string_view key,
                                     http::Client& client, std::string_view text,
                                     bool expand_snippets);

}  // namespace vokari::recorder
