// A stored transcript cleaned again under a chosen mode, and a file
// transcribed and cleaned like a dictation.

#include "recorder/reclean.h"

#include <utility>
#include <vector>

#include "core/json.h"
#include "core/unicode.h"
#include "db/db.h"
#include "db/secret.h"
#include "openai/openai.h"
#include "recorder/lifecycle.h"
#include "recorder/pipeline.h"
#include "state/app.h"

namespace vokari::recorder {

// Looks up the mode's model and prompt, asks the chat service to clean `raw_text` at temperature
// 0, writes usage and history under the clears in `since`, announces the new usage summary, and
// returns the cleaned text.
Result<std::string> reclean(App& app, std::string_view raw_text, int64_t mode_id,
                            const state::Clears& since) {
  state::AppState& st = app.state();
  struct Cfg {
    std::string model;
    std::string system;
    std::string base_url;
    double rate = 6.9;
    double price_in = 0.00015;
    double price_out = 0.0006;
  };
  auto read_cfg = [mode_id](db::Connection& c) -> Result<Cfg> {
    auto mode = db::get_mode(c, mode_id);
    // An unknown mode ends the whole call with this error, before any key lookup or request.
    if (!mode) return fail("ukendt tilstand");
    Cfg cfg;
    const std::string clean_model = db::get_setting(c, "clean_model").value_or("gpt-4.1-mini");
    // A blank model on the mode falls back to the `clean_model` setting, and to "gpt-4.1-mini"
    // when that is unset.
    cfg.model = unicode::is_blank(mode->llm_model) ? clean_model : mode->llm_model;

    // The words go in as stored, untrimmed, unlike in a dictation.
    const auto vocab = db::list_vocab(c).value_or(std::vector<db::VocabEntry>{});
    cfg.system = with_spellings(std::move(mode->system_prompt), vocab, false);

    cfg.base_url = db::api_base(c);
    cfg.rate = db::number_setting(c, "usd_dkk_rate", 6.9);
    cfg.price_in = db::number_setting(c, "price_clean_in_per_1k_usd", 0.00015);
    cfg.price_out = db::number_setting(c, "price_clean_out_per_1k_usd", 0.0006);
    return cfg;
  };
  const auto cfg = st.db.patiently(read_cfg);
  // A failed settings read ends the call before any request is sent.
  if (!cfg) return fail(cfg.error());
  const auto& [model, system, base_url, rate, price_in, price_out] = *cfg;

  const auto key = st.db.patiently([](db::Connection& c) { return secret::get_key(c); });
  // Without a stored key nothing is sent.
  if (!key) return fail("Ingen API-nøgle gemt.");

  auto reply = openai::chat_inner(*st.http, base_url, *key, model, 0.0f, system, raw_text, false,
                                  "tekstrensning");
  if (!reply) return fail(reply.error());

  const auto prompt_tokens = static_cast<double>(reply->prompt_tokens);
  const auto completion_tokens = static_cast<double>(reply->completion_tokens);
  // For example, 1000 prompt and 500 completion tokens at the default prices and rate give 6.9 ×
  // (0.00015 + 0.0003) = 0.003105 DKK.
  const double cost =
      rate * (price_in * prompt_tokens / 1000.0 + price_out * completion_tokens / 1000.0);
  // Two writes, each waited for on its own, so neither is written twice.
  const auto tokens = static_cast<int64_t>(reply->prompt_tokens + reply->completion_tokens);
  (void)write_usage(app, since, "clean", tokens, cost);
  (void)write_history(app, since, raw_text, reply->text, mode_id);
  // Read after both writes, so the summary emitted as "usage" includes this call's row.
  const state::UsageSummary summary =
      st.db.patiently([](db::Connection& c) { return db::usage_summary(c); });
  (void)app.shell().emit_all("usage", dump(ordered_json(summary)));
  return std::move(reply->text);
}

// Returns the raw transcript and the cleaned text, in that order.
Result<std::pair<std::string, std::string>> run_pipeline(App& app, std::span<const uint8_t> audio,
                                                         std::string_view file_name,
                                                         std::string_view mime,
                                                         bool expand_snippets,
                                                         std::optional<double> duration) {
  const PipelineCfg cfg = read_pipeline_cfg(app);
  auto kc = key_and_client(app);
  if (!kc) return fail(kc.error());
  auto transcript = transcribe_bytes(*kc->client, cfg, kc->key, audio, file_name, mime);
  if (!transcript) return fail(transcript.error());

  // Priced only when the caller knows the duration; 90 s gives 6.9 × 0.006 × 1.5 = 0.0621 DKK, and
  // an unknown duration records a cost of 0.
  const double cost =
      duration ? cfg.usd_dkk_rate * (cfg.price_transcribe_per_min_usd * *duration / 60.0) : 0.0;
  // Recorded before clean-up, with 0 tokens, so a clean-up that fails still leaves the
  // transcription's usage.
  record_usage(app, "transcribe", 0, cost, cfg.clears);

  auto cleaned = clean_and_finish(app, cfg, kc->key, *kc->client, *transcript, expand_snippets);
  if (!cleaned) return fail(cleaned.error());
  return std::pair{std::move(*transcript), std::move(*cleaned)};
}

}  // namespace vokari::recorder
