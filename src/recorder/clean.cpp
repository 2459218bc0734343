// From a transcript to the text that is pasted or shown: vocabulary, fuzzy
// correction, layout commands, the chat clean-up and snippets; then the
// history row and the clean-up's usage row.

#include <utility>

#include "core/threads.h"
#include "core/unicode.h"
#include "db/db.h"
#include "openai/openai.h"
#include "recorder/lifecycle.h"
#include "recorder/pipeline.h"
#include "state/app.h"
#include "text/text.h"

namespace vokari::recorder {

// All three word passes run on one WordText before the chat clean-up, so the model sees text the
// vocabulary has already corrected; if the clean-up request fails, the error is returned at once
// and neither a history row nor a usage row is written.
Result<std::string> clean_and_finish(App& app, const PipelineCfg& cfg, std::string_view key,
                                     http::Client& client, std::string_view text,
                                     bool expand_snippets) {
  // One decoded copy serves every replacement pass.
  text::WordText words(text);
  words.replace_terms(cfg.vocab);
  words.fuzzy_correct(cfg.vocab);
  words.apply_layout_commands();
  std::string result = words.str();

  uint64_t prompt_tokens = 0, completion_tokens = 0;
  // A disabled clean-up or a blank result sends no request and leaves both token counts at 0.
  if (cfg.clean_enabled && !unicode::is_blank(result)) {
    auto reply = openai::chat_inner(client, cfg.base_url, key, cfg.clean_model, 0.0f,
                                    with_spellings(cfg.system_prompt, cfg.vocab, true), result,
                                    false, "tekstrensning");
    if (!reply) return fail(std::move(reply.error()));
    result = std::move(reply->text);
    prompt_tokens = reply->prompt_tokens;
    completion_tokens = reply->completion_tokens;
  }

  if (expand_snippets) {
    text::WordText expanded(result);
    for (const auto& snippet : cfg.snippets) {
      if (unicode::is_blank(snippet.trigger)) continue;
      expanded.replace_word_ci(snippet.trigger, snippet.expansion);
    }
    result = expanded.str();
  }

  // With 1,000 prompt and 200 completion tokens, the usage row gets 1,200 tokens and chat_cost's
  // price for the two counts.
  const int64_t tokens = static_cast<int64_t>(prompt_tokens + completion_tokens);
  const double cost = chat_cost(cfg, prompt_tokens, completion_tokens);
  App* handle = &app;
  // The rows are written on a detached thread that holds copies of both texts and of the clears
  // snapshot, so the caller has its text without waiting for the database.
  threads::spawn([handle, raw = std::string(text), final_text = result, mode_id = cfg.mode_id,
                  tokens, cost, clean = cfg.clean_enabled, since = cfg.clears] {
    if (clean) record_usage(*handle, "clean", tokens, cost, since);
    (void)write_history(*handle, since, raw, final_text, mode_id);
  });
  return result;
}

}  // namespace vokari::recorder
