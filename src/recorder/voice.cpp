// Questions answered in the panel, reminders said aloud, due reminders shown.

#include "recorder/voice.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/diag.h"
#include "core/json.h"
#include "core/unicode.h"
#include "db/db.h"
#include "openai/openai.h"
#include "recorder/lifecycle.h"
#include "recorder/sounds.h"
#include "reminders/reminders.h"
#include "state/app.h"
#include "text/text.h"
#include "windows/windows.h"

namespace vokari::recorder {

namespace {

constexpr std::string_view kNothingHeard = "Jeg hørte ikke noget. Prøv igen.";

constexpr std::string_view kAskPrompt =
    "Du er Vokari AI — en hjælpsom assistent, der besvarer talte spørgsmål. Svar kort, klart og "
    "direkte på SAMME sprog som spørgsmålet (typisk dansk). Ingen indledende høflighedsfraser "
    "(\"selvfølgelig\", \"godt spørgsmål\"). Brug punktopstilling kun når det hjælper "
    "læsbarheden.";

std::string reminder_prompt(std::string_view local_now) {
  std::string p = "Du udtrækker en påmindelse fra brugerens tale. Nuværende lokale tid er \"";
  p += local_now;
  p += "\" (format YYYY-MM-DD HH:MM:SS).\n";
  p += "Returnér ET JSON-objekt: {\"text\": \"kort påmindelsestekst uden tidsangivelse\", "
       "\"remind_at\": \"YYYY-MM-DD HH:MM:SS\"}.\n";
  p += "Beregn remind_at ud fra nuværende tid hvis brugeren siger noget relativt (\"om en time\", "
       "\"i morgen kl. 9\", \"på fredag\", \"om 10 minutter\"). Antag nærmeste fremtidige "
       "tidspunkt. Hvis intet klokkeslæt er nævnt for en dag, brug kl. 09:00. Hvis intet "
       "tidspunkt overhovedet nævnes, sæt remind_at 1 time frem. Skriv text på samme sprog som "
       "brugeren.";
  return p;
}

int64_t chat_tokens(const openai::ChatReply& r) {
  return static_cast<int64_t>(r.prompt_tokens + r.completion_tokens);
}

void record_transcription(App& app, const Heard& h) {
  record_usage(app, "transcribe", 0, transcribe_cost(h.cfg, h.seconds), h.cfg.clears);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `fewest` to `most` digits; none when there are fewer.
std::optional<int> read_number(std::string_view text, size_t& at, size_t fewest, size_t most) {
  int value = 0;
  size_t n = 0;
  for (; n < most && at + n < text.size() && is_digit(text[at + n]); ++n) {
    value = value * 10 + (text[at + n] - '0');
  }
  if (n < fewest) return std::nullopt;
  at += n;
  return value;
}

bool read_char(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// What may follow the time: a fraction of a second (after the seconds), then
// "Z" or an offset from UTC (+HH, +HHMM or +HH:MM, also after a space). They
// are dropped: the time is local as written. True when the text ends there.
bool only_zone_follows(std::string_view text, size_t at, bool after_seconds) {
  if (after_seconds && read_char(text, at, '.')) {
    const size_t digits = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == digits) return false;
  }
  if (read_char(text, at, 'Z')) return at == text.size();
  size_t sign = at;
  (void)read_char(text, sign, ' ');
  if (read_char(text, sign, '+') || read_char(text, sign, '-')) {
    if (!read_number(text, sign, 2, 2)) return false;
    const bool colon = read_char(text, sign, ':');
    if (!read_number(text, sign, 2, 2) && colon) return false;
    at = sign;
  }
  return at == text.size();
}

// The due check compares times as text, so every stored time has the one
// zero-padded form "YYYY-MM-DD HH:MM:SS". The model may write "T" between
// date and time, leave fields unpadded or the seconds out. None when the text
// is not a real date and time, or when anything but a fraction, "Z" or an
// offset follows it: "9:00 PM" or "09:00 +1 dag" mean another time.
std::optional<std::string> padded_time(std::string_view text) {
  size_t at = 0;
  const auto year = read_number(text, at, 4, 4);
  if (!year || !read_char(text, at, '-')) return std::nullopt;
  const auto month = read_number(text, at, 1, 2);
  if (!month || !read_char(text, at, '-')) return std::nullopt;
  const auto day = read_number(text, at, 1, 2);
  if (!day || !(read_char(text, at, ' ') || read_char(text, at, 'T'))) return std::nullopt;
  const auto hour = read_number(text, at, 1, 2);
  if (!hour || !read_char(text, at, ':')) return std::nullopt;
  const auto minute = read_number(text, at, 1, 2);
  if (!minute) return std::nullopt;
  std::optional<int> second = 0;
  const bool seconds = read_char(text, at, ':');
  if (seconds) second = read_number(text, at, 1, 2);
  if (!second || !only_zone_follows(text, at, seconds)) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", *year, *month, *day, *hour,
                *minute, *second);
  return std::string(out);
}

// A member that is a string, trimmed; none when missing, not a string or blank.
std::optional<std::string> trimmed_member(const json& reply, const char* name) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(name);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  const std::string_view value = unicode::trim(it->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<void> process_question(App& app, std::span<const int16_t> samples, uint32_t rate,
                              uint64_t take) {
  auto heard = hear(app, samples, rate, take);
  if (!heard) return fail(heard.error());
  if (!*heard) {
    windows::show_ask(app, "error", std::nullopt, std::nullopt, std::string(kNothingHeard));
    return {};
  }
  Heard& h = **heard;
  // One decoded copy serves every replacement.
  text::WordText words(h.transcript);
  words.replace_terms(h.cfg.vocab);
  h.transcript = words.str();
  record_transcription(app, h);
  if (unicode::is_blank(h.transcript)) {
    windows::show_ask(app, "error", std::nullopt, std::nullopt, std::string(kNothingHeard));
    return {};
  }
  return answer_question(app, h.cfg, h.kc.key, *h.kc.client, h.transcript);
}

Result<void> process_reminder(App& app, std::span<const int16_t> samples, uint32_t rate,
                              uint64_t take) {
  auto heard = hear(app, samples, rate, take);
  if (!heard) return fail(heard.error());
  if (!*heard) return {};
  const Heard& h = **heard;
  record_transcription(app, h);
  if (unicode::is_blank(h.transcript)) return {};
  return make_reminder(app, h.cfg, h.kc.key, *h.kc.client, h.transcript);
}

Result<void> answer_question(App& app, const PipelineCfg& cfg, std::string_view key,
                             http::Client& client, std::string_view question) {
  windows::show_ask(app, "thinking", std::string(question), std::nullopt, std::nullopt);
  const std::string model = ai_model(app);
  auto reply = openai::chat_inner(client, cfg.base_url, key, model, 0.3f, kAskPrompt, question,
                                  false, "Vokari AI");
  if (!reply) return fail(reply.error());
  record_usage(app, "ai", chat_tokens(*reply),
               chat_cost(cfg, reply->prompt_tokens, reply->completion_tokens), cfg.clears);
  windows::show_ask(app, "answer", std::string(question), std::move(reply->text), std::nullopt);
  return {};
}

Result<void> make_reminder(App& app, const PipelineCfg& cfg, std::string_view key,
                           http::Client& client, std::string_view text) {
  const std::string now = app.state().db.patiently(
      [](db::Connection& c) { return db::local_now(c).value_or(""); });
  const std::string model = ai_model(app);
  auto reply = openai::chat_inner(client, cfg.base_url, key, model, 0.0f, reminder_prompt(now),
                                  text, true, "påmindelse");
  if (!reply) return fail(reply.error());
  // Counted before the reply is examined: an unusable reply was still paid for.
  record_usage(app, "reminder", chat_tokens(*reply),
               chat_cost(cfg, reply->prompt_tokens, reply->completion_tokens), cfg.clears);

  const json parsed = json::parse(reply->text, nullptr, false);
  if (parsed.is_discarded()) return fail("kunne ikke forstå påmindelsen");
  const std::string reminder_text =
      trimmed_member(parsed, "text").value_or(std::string(unicode::trim(text)));
  const auto raw_at = trimmed_member(parsed, "remind_at");
  if (!raw_at) return fail("kunne ikke forstå tidspunktet for påmindelsen");
  const auto read_at = padded_time(*raw_at);
  if (!read_at) return fail("kunne ikke forstå tidspunktet for påmindelsen");
  const std::string& at = *read_at;

  auto stored = app.state().db.patiently(
      [&](db::Connection& c) { return db::insert_reminder(c, reminder_text, at); });
  if (!stored) return fail(stored.error());
  diag::line("påmindelse gemt @ " + at);
  // No confirmation, and no hold for it, once a newer take shows its own status.
  if (!is_current(app, cfg.take)) return {};
  on_main_while_current(
      app, cfg.take,
      [&app, detail = "Påmindelse: " + reminder_text + " · " + reminders::pretty_when(at)] {
        emit_status_action(app, "done", detail, std::nullopt);
      });
  // Keeps the confirmation up before the pipeline thread returns to idle.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  return {};
}

void flash_reminder(App& app, std::string_view text) {
  windows::show_reminder(app, text);
  play_sound(app, sounds::chime());
}

}  // namespace vokari::recorder
