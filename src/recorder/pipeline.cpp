// The settings snapshot of a take, the transcription request and the routing
// of a transcript to a reminder, a question or a dictation.

#include "recorder/pipeline.h"

#include <utility>

#include "actions/actions.h"
#include "core/diag.h"
#include "core/threads.h"
#include "core/unicode.h"
#include "db/db.h"
#include "db/secret.h"
#include "inject/inject.h"
#include "openai/openai.h"
#include "recorder/lifecycle.h"
#include "recorder/prepare.h"
#include "recorder/voice.h"
#include "state/app.h"
#include "windows/windows.h"

namespace vokari::recorder {

// strip_trigger tries these phrases in list order at each start position and takes the first
// match, so a longer phrase must come before its own prefix: "mind mig om at" before "mind mig
// om", or the "at" would stay in the reminder. Each phrase must be lower case and contain only
// letters, digits and single spaces, because transcript words are compared after normalise_word.
const std::vector<std::string_view> REMINDER_PHRASES = {
    "mind mig om at", "minde mig om at", "påmind mig om", "mind mig om", "minde mig om",
    "husk mig på",    "husk lige at",    "husk at",       "pomme inde",  "remind me to",
    "reminder to",    "påmindelse",      "påmind",        "pomme",       "pompe",
    "remind me",      "reminder",
};

// These are tested only after REMINDER_PHRASES, so a transcript that matches both lists becomes a
// reminder.
const std::vector<std::string_view> WAKE_PHRASES = {
    "hej vo kari", "hej vokari", "hey vokari", "spørg vokari", "hej kari",  "hey kari",
    "vo kari",     "voh kari",   "okay vokari", "ok vokari",   "vokari",    "vokar",
};

namespace {

// Used as the clean-up prompt when the active mode cannot be found.
constexpr char kFallbackCleanerPrompt[] =
    "Du er en transskriptions-renser. Ret tegnsætning og åbenlyse fejl, fjern fyldord, bevar "
    "betydning og sprog præcist. Svar KUN med den rensede tekst.";
constexpr char kNoKey[] = "Ingen API-nøgle gemt. Tilføj din OpenAI-nøgle i Vokari.";
constexpr char kEmptyReminder[] =
    "Sig hvad du vil mindes om — fx “påmindelse: ring til mor i morgen kl. 9”.";
constexpr char kEmptyQuestion[] = "Sig dit spørgsmål efter “hej Vokari”.";

// Text words of a transcript: runs of characters that are not white space.
std::vector<std::u32string> split_words(std::string_view text) {
  std::vector<std::u32string> words;
  std::u32string current;
  for (char32_t c : unicode::decode(text)) {
    if (unicode::is_white_space(c)) {
      // The moved-from string is cleared before reuse, and runs of white space never produce an
      // empty word; punctuation stays on its word, so "Hej, Vokari!" gives "Hej," and "Vokari!".
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Letters and digits only, then fully lower-cased.
std::u32string normalise_word(std::u32string_view word) {
  // "Vokari!" becomes "vokari"; a word of punctuation alone becomes empty.
  std::u32string kept;
  for (char32_t c : word) {
    if (unicode::is_alnum(c)) kept.push_back(c);
  }
  return unicode::full_lower(kept);
}

std::vector<std::u32string> phrase_words(std::string_view phrase) {
  std::vector<std::u32string> words;
  size_t start = 0;
  while (true) {
    size_t space = phrase.find(' ', start);
    // When no space is left, npos - start still exceeds the remaining length, so substr takes the
    // rest; "husk at" gives "husk" and "at".
    words.push_back(unicode::decode(phrase.substr(start, space - start)));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

// Reads every setting on one connection; a missing setting takes the fallback given here, and an
// unreadable vocabulary or snippet list becomes empty.
PipelineCfg cfg_from(db::Connection& c) {
  PipelineCfg cfg;
  auto setting = [&](std::string_view key, std::string_view fallback) {
    return db::get_setting(c, key).value_or(std::string(fallback));
  };

  cfg.mode_id = actions::active_mode(c);
  const std::optional<db::Mode> mode = db::get_mode(c, cfg.mode_id);
  cfg.system_prompt = mode ? mode->system_prompt : std::string(kFallbackCleanerPrompt);
  cfg.clean_model = setting("clean_model", "gpt-4.1-mini");
  // A mode's own model wins over the clean_model setting only when it is not blank.
  if (mode && !unicode::is_blank(mode->llm_model)) {
    cfg.clean_model = std::string(unicode::trim(mode->llm_model));
  }
  cfg.base_url = db::api_base(c);
  cfg.transcribe_model = setting("transcribe_model", "gpt-4o-transcribe");
  cfg.clean_enabled = setting("clean_enabled", "true") == "true";
  cfg.usd_dkk_rate = db::number_setting(c, "usd_dkk_rate", 6.9);
  cfg.price_transcribe_per_min_usd = db::number_setting(c, "price_transcribe_per_min_usd", 0.006);
  cfg.price_clean_in_per_1k_usd = db::number_setting(c, "price_clean_in_per_1k_usd", 0.00015);
  cfg.price_clean_out_per_1k_usd = db::number_setting(c, "price_clean_out_per_1k_usd", 0.0006);
  cfg.vocab = db::list_vocab(c).value_or(std::vector<db::VocabEntry>{});
  cfg.snippets = db::list_snippets(c).value_or(std::vector<db::Snippet>{});
  cfg.language = setting("language", "da");
  return cfg;
}

}  // namespace

// The clears snapshot is taken before the possibly waiting read, so a clear made during the read
// also counts as made after it.
PipelineCfg read_pipeline_cfg(App& app) {
  const state::Clears clears = app.state().clears();
  PipelineCfg cfg = app.state().db.patiently(cfg_from);
  cfg.clears = clears;
  return cfg;
}

// Waits for the database; a missing key fails with kNoKey before any request is made.
Result<KeyAndClient> key_and_client(App& app) {
  state::AppState& state = app.state();
  auto key = state.db.patiently([](db::Connection& c) { return secret::get_key(c); });
  if (!key) return fail(kNoKey);
  return KeyAndClient{std::move(*key), state.http};
}

std::string ai_model(App& app) { return setting_or(app, "ai_model", "gpt-4o-mini"); }

// Blank replacements are skipped and do not count toward the limit; with trim, " Vokari ", "" and
// "Aarhus" give "Vokari, Aarhus".
std::string spelling_list(const std::vector<db::VocabEntry>& vocab, size_t limit, bool trim) {
  std::string words;
  size_t kept = 0;
  for (const auto& entry : vocab) {
    if (kept == limit) break;
    const std::string_view trimmed = unicode::trim(entry.replacement);
    if (trimmed.empty()) continue;
    // The post-increment returns the old count, so every word but the first gets a separator.
    if (kept++) words += ", ";
    words += trim ? trimmed : std::string_view(entry.replacement);
  }
  return words;
}

// At most 100 spellings; with none, the prompt comes back unchanged.
std::string with_spellings(std::string prompt, const std::vector<db::VocabEntry>& vocab,
                           bool trim) {
  const std::string words = spelling_list(vocab, 100, trim);
  if (words.empty()) return prompt;
  return prompt + "\n\nOrdbog — stav altid disse ord/navne præcis sådan: " + words + ".";
}

// With the default prices and rate, 2,000 prompt and 500 completion tokens cost (0.0003 + 0.0003)
// USD × 6.9 = 0.00414 DKK.
double chat_cost(const PipelineCfg& cfg, uint64_t prompt_tokens, uint64_t completion_tokens) {
  return cfg.usd_dkk_rate *
         (static_cast<double>(prompt_tokens) / 1000.0 * cfg.price_clean_in_per_1k_usd +
          static_cast<double>(completion_tokens) / 1000.0 * cfg.price_clean_out_per_1k_usd);
}

Result<std::string> transcribe_bytes(http::Client& client, const PipelineCfg& cfg,
                                     std::string_view key, std::span<const uint8_t> audio,
                                     std::string_view file_name, std::string_view mime) {
  // Any language other than "en", including "auto", gets the Danish hint; "auto" alone sends no
  // language.
  std::string prompt = cfg.language == "en" ? "English speech." : "Dansk tale.";
  std::optional<std::string> language;
  if (cfg.language != "auto") language = cfg.language;

  if (const std::string words = spelling_list(cfg.vocab, 60); !words.empty()) {
    prompt += " " + words;
  }

  return openai::transcribe(client, cfg.base_url, key, cfg.transcribe_model, language, prompt,
                            audio, file_name, mime);
}

// The phrase must begin at one of the first three words, so up to two leading words are dropped
// with it. In "Øh, påmindelse: ring til mor", "øh" fails at position 0 and "påmindelse" matches at
// 1, giving "ring til mor". A phrase that ends the text gives an empty string rather than none.
std::optional<std::string> strip_trigger(std::string_view text,
                                         const std::vector<std::string_view>& phrases) {
  const std::vector<std::u32string> words = split_words(text);
  if (words.empty()) return std::nullopt;

  std::vector<std::vector<std::u32string>> split_phrases;
  split_phrases.reserve(phrases.size());
  for (std::string_view p : phrases) split_phrases.push_back(phrase_words(p));

  // Normalised forms are cached, since every phrase compares the same first words again.
  std::vector<std::optional<std::u32string>> normalised(words.size());
  auto norm = [&](size_t i) -> const std::u32string& {
    if (!normalised[i]) normalised[i] = normalise_word(words[i]);
    return *normalised[i];
  };

  for (size_t p = 0; p < 3 && p < words.size(); ++p) {
    for (const auto& phrase : split_phrases) {
      const size_t k = phrase.size();
      // p is below words.size(), so this subtraction cannot wrap.
      if (words.size() - p < k) continue;
      bool match = true;
      for (size_t w = 0; w < k && match; ++w) match = norm(p + w) == phrase[w];
      if (!match) continue;

      std::u32string rest;
      for (size_t w = p + k; w < words.size(); ++w) {
        if (!rest.empty()) rest.push_back(U' ');
        rest += words[w];
      }
      // Leading characters that are not letters or digits are skipped, so "påmindelse : ring"
      // gives "ring" rather than ": ring".
      size_t first = 0;
      while (first < rest.size() && !unicode::is_alnum(rest[first])) ++first;
      return std::string(unicode::trim(unicode::encode(std::u32string_view(rest).substr(first))));
    }
  }
  return std::nullopt;
}

// 90 seconds at the defaults cost 1.5 × 0.006 USD × 6.9 = 0.0621 DKK.
double transcribe_cost(const PipelineCfg& cfg, double seconds) {
  return cfg.usd_dkk_rate * (seconds / 60.0 * cfg.price_transcribe_per_min_usd);
}

Result<std::optional<Heard>> hear(App& app, std::span<const int16_t> samples, uint32_t rate,
                                  uint64_t take) {
  // The take has ended: a clear from now on erases it too.
  const state::Clears clears = app.state().clears();
  auto prepared = prepare_audio(app, samples, rate);
  if (!prepared) return fail(std::move(prepared.error()));
  // Audio with nothing to send returns none before the key is read, so such a take never reports a
  // missing key.
  if (!*prepared) return std::optional<Heard>();
  Heard h;
  h.seconds = (*prepared)->seconds;
  h.cfg = read_pipeline_cfg(app);
  // The snapshot taken before the audio was prepared replaces the later one from
  // read_pipeline_cfg, so a clear made while the audio was prepared or the settings were read also
  // erases this take's rows.
  h.cfg.clears = clears;
  h.cfg.take = take;
  auto kc = key_and_client(app);
  if (!kc) return fail(std::move(kc.error()));
  h.kc = std::move(*kc);
  auto transcript =
      transcribe_bytes(*h.kc.client, h.cfg, h.kc.key, (*prepared)->wav, "audio.wav", "audio/wav");
  if (!transcript) return fail(std::move(transcript.error()));
  h.transcript = std::move(*transcript);
  return std::optional<Heard>(std::move(h));
}

Result<void> process_recording(App& app, std::span<const int16_t> samples, uint32_t rate,
                               uint64_t take) {
  auto heard = hear(app, samples, rate, take);
  if (!heard) return fail(std::move(heard.error()));
  if (!*heard) return {};
  const PipelineCfg& cfg = (*heard)->cfg;
  http::Client& client = *(*heard)->kc.client;
  const std::string& key = (*heard)->kc.key;

  App* handle = &app;
  // Transcription is billed from the prepared audio's length, even when the transcript turns out
  // empty.
  threads::spawn([handle, cost = transcribe_cost(cfg, (*heard)->seconds), since = cfg.clears] {
    record_usage(*handle, "transcribe", 0, cost, since);
  });

  const std::string transcript(unicode::trim((*heard)->transcript));
  if (transcript.empty()) return {};
  diag::line("transskriberet (" + std::to_string(unicode::char_count(transcript)) + " tegn)");

  if (auto rest = strip_trigger(transcript, REMINDER_PHRASES)) {
    diag::line("→ påmindelse");
    // This error reaches pipeline_thread, which shows it on the indicator.
    if (unicode::is_blank(*rest)) return fail(kEmptyReminder);
    return make_reminder(app, cfg, key, client, *rest);
  }
  if (auto rest = strip_trigger(transcript, WAKE_PHRASES)) {
    diag::line("→ AI-spørgsmål");
    // The answer goes to the question window, so the indicator is hidden, and only while this take
    // is still current.
    on_main_while_current(app, take, [&app] { hide_take_indicator(app); });
    if (unicode::is_blank(*rest)) {
      windows::show_ask(app, "error", std::nullopt, std::nullopt, std::string(kEmptyQuestion));
      return {};
    }
    // A failed answer is shown in the question window and the call still succeeds, so
    // pipeline_thread shows no indicator error as well.
    if (auto answered = answer_question(app, cfg, key, client, *rest); !answered) {
      windows::show_ask(app, "error", std::nullopt, std::nullopt, answered.error().message());
    }
    return {};
  }

  diag::line("→ diktering");
  // Snippets are expanded only here; a cleaned text that is blank pastes nothing.
  auto text = clean_and_finish(app, cfg, key, client, transcript, true);
  if (!text) return fail(std::move(text.error()));
  if (unicode::is_blank(*text)) return {};
  return inject::inject_text(app, *text);
}

}  // namespace vokari::recorder
