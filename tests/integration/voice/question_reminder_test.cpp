/*
 * Drives the voice pipeline's question and reminder paths against a stub HTTP server and checks
 * what each path leaves behind: ask panel and status events, stored reminders, usage rows and the
 * exact chat requests sent. Each test first scripts the stub's transcription and chat replies. It
 * then calls either a whole-take entry point (process_question, process_reminder,
 * process_recording) or a single step (answer_question, make_reminder) with a config from
 * read_pipeline_cfg. Finally it reads state back through the fixture helpers. Several tests run
 * takes concurrently with std::async, so their stub handlers route replies by request content
 * rather than by arrival order.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "db/secret.h"
#include "recorder/pipeline.h"
#include "recorder/prepare.h"
#include "recorder/sounds.h"
#include "recorder/voice.h"
#include "reminders/reminders.h"
#include "voice_fixture.h"

namespace vokari::test {
namespace {

// The question request's system message must equal this string byte for byte, so any change to the
// production prompt has to be copied here.
const std::string kAskPrompt =
    "Du er Vokari AI — en hjælpsom assistent, der besvarer talte spørgsmål. Svar kort, klart og "
    "direkte på SAMME sprog som spørgsmålet (typisk dansk). Ingen indledende høflighedsfraser "
    "(\"selvfølgelig\", \"godt spørgsmål\"). Brug punktopstilling kun når det hjælper "
    "læsbarheden.";

// Rebuilds the reminder system prompt around a given local time; the reminder test cuts the time
// out of the sent prompt and compares the whole message with this, so only the embedded time may
// differ between runs.
std::string reminder_prompt(const std::string& now) {
  return "Du udtrækker en påmindelse fra brugerens tale. Nuværende lokale tid er \"" + now +
         "\" (format YYYY-MM-DD HH:MM:SS).\n"
         "Returnér ET JSON-objekt: {\"text\": \"kort påmindelsestekst uden tidsangivelse\", "
         "\"remind_at\": \"YYYY-MM-DD HH:MM:SS\"}.\n"
         "Beregn remind_at ud fra nuværende tid hvis brugeren siger noget relativt (\"om en "
         "time\", \"i morgen kl. 9\", \"på fredag\", \"om 10 minutter\"). Antag nærmeste "
         "fremtidige tidspunkt. Hvis intet klokkeslæt er nævnt for en dag, brug kl. 09:00. Hvis "
         "intet tidspunkt overhovedet nævnes, sæt remind_at 1 time frem. Skriv text på samme "
         "sprog som brugeren.";
}

// The hint the ask panel carries in its error state when a question take yields no words.
const std::string kNothingHeard = "Jeg hørte ikke noget. Prøv igen.";
// Expected cost of the transcription usage row for the take from tone(), compared with a 1e-12
// tolerance.
const double kOneSecondTranscription = 1.0 / 60.0 * 0.0045 * 6.9;

using QuestionTest = VoiceTest;

// A question take goes through transcription, vocabulary replacement and a chat answer, and
// publishes the ask panel twice along the way.
TEST_F(QuestionTest, AnswerIsShownInThePanel) {
  {
    // The lock guard lives only in this block, so it is dropped before process_question runs.
    auto db = app.state().db.lock();
    ASSERT_TRUE(db::add_vocab(*db, "vocari", "Vokari"));
  }
  // The transcript carries the misspelt "vocari" that the vocabulary entry added above must turn
  // into "Vokari".
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hvad er vocari"));
  stub.reply("POST", "/chat/completions", StubServer::chat("Et dikteringsprogram.", 100, 50));
  const auto samples = tone();
  auto r = recorder::process_question(app.app, samples, 16000, 0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();

  // Exactly two panel updates: "thinking" with the corrected question before the chat call, then
  // "answer"; the expected JSON lists its keys in alphabetical order.
  std::vector<std::string> asks = payloads("ask:update");
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0], R"({"answer":null,"error":null,"question":"hvad er Vokari","state":"thinking"})");
  EXPECT_EQ(asks[1],
            R"({"answer":"Et dikteringsprogram.","error":null,"question":"hvad er Vokari","state":"answer"})");
  // The stored panel state must match the last event sent.
  EXPECT_EQ(dump(app.state().ask_state.get()), asks[1]);
  for (const auto& e : app.shell().events_named("ask:update")) EXPECT_EQ(e.target, "ask");

  auto sent = chats();
  ASSERT_EQ(sent.size(), 1u);
  // With no ai_model setting, this default model is used; the next test covers the override.
  EXPECT_EQ(sent[0]["model"], "gpt-4o-mini");
  EXPECT_NEAR(sent[0]["temperature"].get<double>(), 0.3, 1e-6);
  // Questions get free-text answers, so no JSON response format is requested, unlike reminder
  // extraction.
  EXPECT_FALSE(sent[0].contains("response_format"));
  EXPECT_EQ(sent[0]["messages"][0]["content"], kAskPrompt);
  EXPECT_EQ(sent[0]["messages"][1]["content"], "hvad er Vokari");

  // One row per billed call, in call order: transcription first, then chat.
  auto rows = usage();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "transcribe");
  EXPECT_EQ(rows[0].tokens, 0);
  EXPECT_NEAR(rows[0].cost, kOneSecondTranscription, 1e-12);
  EXPECT_EQ(rows[1].type, "ai");
  // Tokens are the stub's prompt and completion counts added, 100 + 50 = 150, and the cost is
  // priced from the same pair.
  EXPECT_EQ(rows[1].tokens, 150);
  EXPECT_NEAR(rows[1].cost, chat_cost(100, 50), 1e-12);
  // Each usage row is also broadcast as one "usage" event, while the question path posts no status
  // event.
  EXPECT_EQ(payloads("usage").size(), 2u);
  EXPECT_TRUE(payloads("status").empty());
}

// The setting is written before read_pipeline_cfg, since answer_question takes the config read
// here rather than reading the setting itself.
TEST_F(QuestionTest, ChosenAiModelIsUsed) {
  app.set_setting("ai_model", "gpt-4o");
  stub.reply("POST", "/chat/completions", StubServer::chat("ja"));
  const auto cfg = recorder::read_pipeline_cfg(app.app);
  // answer_question skips transcription and takes the key, HTTP client and question text as
  // arguments.
  ASSERT_TRUE(recorder::answer_question(app.app, cfg, "sk-test", *app.state().http, "virker det"));
  auto sent = chats();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["model"], "gpt-4o");
}

// Both an empty take and a whitespace-only transcript end successfully with the hint in the panel
// and no chat call.
TEST_F(QuestionTest, NothingHeardShowsTheHintAndSucceeds) {
  struct Case {
    const char* what;
    std::vector<int16_t> samples;
    std::string transcript;
    size_t usage_rows;
  };
  // The empty take leaves no usage row; the blank transcript adds its transcription row, so usage
  // counts 0 and then 1.
  const Case cases[] = {
      {"silent take", {}, "", 0},
      {"blank transcript", tone(), " \n\t", 1},
  };
  for (const auto& c : cases) {
    stub.reply("POST", "/audio/transcriptions", StubServer::transcript(c.transcript));
    auto r = recorder::process_question(app.app, c.samples, 16000, 0);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().chain();
    EXPECT_EQ(dump(app.state().ask_state.get()),
              R"({"answer":null,"error":")" + kNothingHeard + R"(","question":null,"state":"error"})")
        << c.what;
    EXPECT_EQ(usage().size(), c.usage_rows) << c.what;
    EXPECT_TRUE(chats().empty()) << c.what;
    // Only shell events are cleared between cases; each case's panel check reads the state that
    // case has just set.
    app.shell().clear_events();
  }
}

// Failures are returned to the caller instead of being written into the panel as an error state.
TEST_F(QuestionTest, FailuresAreReturnedForThePipelineToShow) {
  const auto samples = tone();
  {
    auto db = app.state().db.lock();
    // With the key cleared, the take must fail before any request reaches the stub.
    ASSERT_TRUE(secret::clear_key(*db));
  }
  auto no_key = recorder::process_question(app.app, samples, 16000, 0);
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().message(), "Ingen API-nøgle gemt. Tilføj din OpenAI-nøgle i Vokari.");
  EXPECT_TRUE(stub.requests().empty());

  app.set_key("sk-test");
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hvad så"));
  // A 500 from the chat endpoint after a successful transcription.
  stub.reply("POST", "/chat/completions", {.status = 500, .body = R"({"error":{"message":"x"}})"});
  auto chat_failed = recorder::process_question(app.app, samples, 16000, 0);
  ASSERT_FALSE(chat_failed.has_value());
  // Only the transcription that succeeded is billed; the failed chat call adds no row.
  auto rows = usage();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "transcribe");
  // The panel stays at "thinking" with the question; turning it into an error is left to whoever
  // receives the returned failure.
  EXPECT_EQ(dump(app.state().ask_state.get()),
            R"({"answer":null,"error":null,"question":"hvad så","state":"thinking"})");
}

using ReminderTest = VoiceTest;

// A reminder take: transcription, chat extraction in JSON mode, normalised storage and one "done"
// status, with no ask panel updates.
TEST_F(ReminderTest, SpokenReminderIsStoredAndConfirmed) {
  stub.reply("POST", "/audio/transcriptions",
             StubServer::transcript("ring til mor i morgen klokken ni"));
  // The reply pads the text with spaces and writes the time with "T" and "Z", all of which storage
  // must normalise.
  stub.reply("POST", "/chat/completions",
             StubServer::chat(R"({"text":" ring til mor ","remind_at":"2025-03-01T09:00:00Z"})", 80,
                              20));
  const auto samples = tone();
  // Timed with steady_clock because storing a reminder holds the call for at least 4 s, as checked
  // below.
  const auto started = std::chrono::steady_clock::now();
  auto r = recorder::process_reminder(app.app, samples, 16000, 0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  auto stored = reminders();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "ring til mor");
  // The "T" becomes a space and the "Z" is dropped without shifting the clock time.
  EXPECT_EQ(stored[0].remind_at, "2025-03-01 09:00:00");
  EXPECT_FALSE(stored[0].notified);

  // The reminder is confirmed through a single status event.
  auto statuses = payloads("status");
  ASSERT_EQ(statuses.size(), 1u);
  const json status = json::parse(statuses[0]);
  EXPECT_EQ(status["state"], "done");
  // The detail is built from the stored, normalised time, formatted by pretty_when.
  EXPECT_EQ(status["detail"],
            "Påmindelse: ring til mor · " + reminders::pretty_when("2025-03-01 09:00:00"));
  EXPECT_TRUE(status["action"].is_null());

  auto sent = chats();
  ASSERT_EQ(sent.size(), 1u);
  // Compared exactly: reminder extraction asks for temperature zero and a json_object response,
  // unlike the question request.
  EXPECT_EQ(sent[0]["temperature"].get<double>(), 0.0);
  EXPECT_EQ(sent[0]["response_format"], (json{{"type", "json_object"}}));
  EXPECT_EQ(sent[0]["messages"][1]["content"], "ring til mor i morgen klokken ni");
  const std::string system = sent[0]["messages"][0]["content"];
  // The prompt embeds the current local time, so the test cuts the 19 characters after this marker
  // and rebuilds the whole prompt around them.
  const std::string marker = "Nuværende lokale tid er \"";
  const auto at = system.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string now = system.substr(at + marker.size(), 19);
  EXPECT_EQ(system, reminder_prompt(now));
  // A time in the form "YYYY-MM-DD HH:MM:SS" has '-' at index 4 and a space at index 10.
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], ' ');

  auto rows = usage();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "transcribe");
  EXPECT_NEAR(rows[0].cost, kOneSecondTranscription, 1e-12);
  // Extraction is billed under its own "reminder" type, with 80 + 20 = 100 tokens.
  EXPECT_EQ(rows[1].type, "reminder");
  EXPECT_EQ(rows[1].tokens, 100);
  EXPECT_NEAR(rows[1].cost, chat_cost(80, 20), 1e-12);
  EXPECT_TRUE(payloads("ask:update").empty());
}

// A reminder take with nothing heard returns success and posts nothing: no status, no panel
// update, no chat call, no stored reminder.
TEST_F(ReminderTest, NothingHeardEndsWithoutAMessage) {
  struct Case {
    const char* what;
    std::vector<int16_t> samples;
    size_t usage_rows;
  };
  // One stub reply of three spaces serves both cases; the empty take leaves no usage row and the
  // blank transcript adds one.
  const Case cases[] = {{"silent take", {}, 0}, {"blank transcript", tone(), 1}};
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("   "));
  for (const auto& c : cases) {
    auto r = recorder::process_reminder(app.app, c.samples, 16000, 0);
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(usage().size(), c.usage_rows) << c.what;
  }
  EXPECT_TRUE(chats().empty());
  EXPECT_TRUE(reminders().empty());
  EXPECT_TRUE(payloads("status").empty());
  EXPECT_TRUE(payloads("ask:update").empty());
}

// Replies the chat model might give, keyed by the text sent to it; the
// successful ones run side by side since each holds its thread for 4 s.
TEST_F(ReminderTest, RepliesAreReadOrRefused) {
  // text is the text expected in storage; when the reply's text is empty or not a string, it falls
  // back to the spoken words, as in "ring til far" and "vask".
  struct Case {
    std::string said;
    std::string reply;
    std::string error;  // empty: stored
    std::string text;
    std::string at;
  };
  // Accepted times get month, day and hour padded to two digits, "T" turned into a space and ":00"
  // seconds added when missing, and lose any fraction, "Z" or offset without it being applied. For
  // example, "T9:00:00.250+01:00" is stored as " 09:00:00". Everything else is refused.
  const std::vector<Case> cases{
      {"ring til far", R"({"text":"","remind_at":"2025-03-01T09:00:00Z"})", "", "ring til far",
       "2025-03-01 09:00:00"},
      {"tandlæge", R"({"text":"Tandlæge","remind_at":"2025-03-01T09:00:00.250+01:00"})", "",
       "Tandlæge", "2025-03-01 09:00:00"},
      {"vask", R"({"text":5,"remind_at":" 2025-04-02 18:30:00 "})", "", "vask",
       "2025-04-02 18:30:00"},
      // Every time is stored in the one form the due check compares as text.
      {"bank", R"({"text":"Bank","remind_at":"2025-03-01 9:00:00"})", "", "Bank",
       "2025-03-01 09:00:00"},
      {"frisør", R"({"text":"Frisør","remind_at":"2025-3-7T9:05Z"})", "", "Frisør",
       "2025-03-07 09:05:00"},
      {"bus", R"({"text":"Bus","remind_at":"2025-03-01 18:30"})", "", "Bus",
       "2025-03-01 18:30:00"},
      {"middag", R"({"text":"Middag","remind_at":"2025-03-01T9:00:00.250+01:00"})", "", "Middag",
       "2025-03-01 09:00:00"},
      {"skudår", R"({"text":"Skudår","remind_at":"2024-02-29 23:59:59"})", "", "Skudår",
       "2024-02-29 23:59:59"},
      // After the time only a fraction of a second, "Z" or an offset may follow.
      {"offset uden kolon", R"({"text":"Offset","remind_at":"2025-03-01 09:00:00+0100"})", "",
       "Offset", "2025-03-01 09:00:00"},
      {"offset efter minutter", R"({"text":"Minutter","remind_at":"2025-03-01T9:00-05"})", "",
       "Minutter", "2025-03-01 09:00:00"},
      {"offset efter mellemrum", R"({"text":"Mellemrum","remind_at":"2025-03-01 09:00:00 +01:00"})",
       "", "Mellemrum", "2025-03-01 09:00:00"},
      {"brøk og Z", R"({"text":"Brøk","remind_at":"2025-03-01T21:15:30.123456Z"})", "", "Brøk",
       "2025-03-01 21:15:30"},
      {"PM", R"({"text":"x","remind_at":"2025-03-01 9:00 PM"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"pm efter sekunder", R"({"text":"x","remind_at":"2025-03-01 09:00:00 pm"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"en dag mere", R"({"text":"x","remind_at":"2025-03-01 09:00 +1 dag"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"en dag mere efter sekunder", R"({"text":"x","remind_at":"2025-03-01 09:00:00 +1 dag"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"zonenavn", R"({"text":"x","remind_at":"2025-03-01 09:00:00 CET"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"ord efter offset", R"({"text":"x","remind_at":"2025-03-01T09:00:00+01:00 i morgen"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"brøk uden cifre", R"({"text":"x","remind_at":"2025-03-01 09:00:00."})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"møde", R"({"text":"Møde","remind_at":"i morgen"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"køb æg", R"({"text":"Køb æg","remind_at":"påmindelse på fredag ø"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"kun dato", R"({"text":"x","remind_at":"2025-03-01"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"ingen skuddag", R"({"text":"x","remind_at":"2025-02-29 09:00:00"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"måned 13", R"({"text":"x","remind_at":"2025-13-01 09:00:00"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"kl 24", R"({"text":"x","remind_at":"2025-03-01 24:00:00"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"minut 60", R"({"text":"x","remind_at":"2025-03-01 09:60"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"tre cifre", R"({"text":"x","remind_at":"2025-03-01 9:000"})",
       "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"ikke json", "Det kan jeg ikke", "kunne ikke forstå påmindelsen", "", ""},
      {"liste", R"(["2025-03-01 09:00:00"])", "kunne ikke forstå tidspunktet for påmindelsen", "",
       ""},
      {"uden tid", R"({"text":"x"})", "kunne ikke forstå tidspunktet for påmindelsen", "", ""},
      {"tal", R"({"text":"x","remind_at":20250301})", "kunne ikke forstå tidspunktet for påmindelsen",
       "", ""},
      {"blank", R"({"text":"x","remind_at":" \t"})", "kunne ikke forstå tidspunktet for påmindelsen",
       "", ""},
  };
  // Replies are keyed by the spoken text because requests arrive from many threads in no fixed
  // order; every said value is distinct, and .at throws on an unknown one.
  std::map<std::string, std::string> replies;
  for (const auto& c : cases) replies[c.said] = c.reply;
  // The handler holds its own copy of the map.
  stub.on("POST", "/chat/completions", [replies](const RecordedRequest& req) {
    const json body = json::parse(req.body);
    return StubServer::chat(replies.at(body["messages"][1]["content"].get<std::string>()));
  });

  // Read once and shared by reference with every task.
  const auto cfg = recorder::read_pipeline_cfg(app.app);
  std::vector<std::future<Result<void>>> results;
  for (const auto& c : cases) {
    // said is copied into each task; app, cfg and the cases are captured by reference and stay
    // alive until every future is collected below.
    results.push_back(std::async(std::launch::async, [&, said = c.said] {
      return recorder::make_reminder(app.app, cfg, "sk-test", *app.state().http, said);
    }));
  }
  size_t stored_count = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto r = results[i].get();
    // The streamed r.error() is evaluated only when the expectation fails, that is when r does
    // hold an error.
    if (c.error.empty()) {
      ++stored_count;
      EXPECT_TRUE(r.has_value()) << c.said << ": " << r.error().chain();
    } else if (r.has_value()) {
      // A case meant to fail that was stored is reported without reading an error that does not
      // exist.
      ADD_FAILURE() << c.said << ": stored, though it should fail with " << c.error;
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.said;
    }
  }
  // Stored reminders are matched by text, which differs across all successful cases; the count
  // check shows no failing case stored anything.
  std::map<std::string, std::string> stored;
  for (const auto& rem : reminders()) stored[rem.text] = rem.remind_at;
  EXPECT_EQ(stored.size(), stored_count);
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(stored[c.text], c.at) << c.said;
    }
  }
  // Every reply was paid for, usable or not.
  EXPECT_EQ(usage().size(), cases.size());
  // Failed extractions are billed under the same "reminder" type as stored ones.
  for (const auto& row : usage()) EXPECT_EQ(row.type, "reminder");
}

// A time written with an unpadded hour is due once that hour has come, not
// only once the date has moved on: an hour earlier today is due now.
TEST_F(ReminderTest, AnUnpaddedHourEarlierTodayIsDueNow) {
  std::string now;
  {
    auto db = app.state().db.lock();
    // An error yields an empty string, which the size check below rejects.
    now = db::local_now(*db).value_or("");
  }
  ASSERT_EQ(now.size(), 19u) << now;
  // 09:00 once the hour has two digits, else 00:00: unpadded, the text then
  // sorts after the current time while the time itself is past.
  const bool late = now.substr(11, 2) >= "10";
  const std::string today = now.substr(0, 10);
  stub.reply("POST", "/chat/completions",
             StubServer::chat(json({{"text", "Ring til banken"},
                                    {"remind_at", today + (late ? " 9:00:00" : " 0:00:00")}})
                                  .dump()));

  const auto cfg = recorder::read_pipeline_cfg(app.app);
  auto r = recorder::make_reminder(app.app, cfg, "sk-test", *app.state().http, "ring til banken");
  ASSERT_TRUE(r.has_value()) << r.error().chain();

  // Starts as a failure, so only the locked read below can make the checks pass.
  Result<std::vector<db::Reminder>> due = fail("not read");
  {
    auto db = app.state().db.lock();
    due = db::due_reminders(*db);
  }
  ASSERT_TRUE(due.has_value()) << due.error().chain();
  // Exactly one reminder is due; on failure the stored time is printed to show how it was written.
  ASSERT_EQ(due->size(), 1u) << "stored as " << reminders().at(0).remind_at;
  EXPECT_EQ((*due)[0].text, "Ring til banken");
  // Stored with the hour padded, so its text sorts before the current time.
  EXPECT_EQ((*due)[0].remind_at, today + (late ? " 09:00:00" : " 00:00:00"));
}

// What each kind of take hands the chat model: a question take its transcript
// with the vocabulary's plain replacements (no fuzzy spelling, no layout
// commands); a reminder take its transcript as heard; a dictation that begins
// with a phrase only the words after it, as heard. The takes run side by
// side (a stored reminder holds its thread for 4 s), each told apart by its
// length.
TEST_F(VoiceTest, EachTakeHandsTheModelItsOwnText) {
  {
    auto db = app.state().db.lock();
    // The entry with an empty spoken form must not change "kubernetis" in the question take.
    ASSERT_TRUE(db::add_vocab(*db, "vocari", "Vokari"));
    ASSERT_TRUE(db::add_vocab(*db, "", "Kubernetes"));
    ASSERT_TRUE(db::add_vocab(*db, "sky ops", "SkyOps"));
  }
  using Process = Result<void> (*)(App&, std::span<const int16_t>, uint32_t, uint64_t);
  struct Case {
    const char* what;
    Process process;
    std::string heard;
    std::string sent;  // the user message of the chat request
    bool json_mode;    // the reminder request
  };
  // In the question case, "VOCARI" is replaced regardless of letter case and "sky ops" becomes
  // "SkyOps", while "Ny linje" stays as words and "kubernetis" keeps its spelling. Only the
  // wake-phrase case strips its opening and still sends plain text.
  const std::vector<Case> cases = {
      {"question take", &recorder::process_question,
       "Hvad er VOCARI og kubernetis? Ny linje sky ops",
       "Hvad er Vokari og kubernetis? Ny linje SkyOps", false},
      {"reminder take", &recorder::process_reminder, "ring til vocari om kubernetis ny linje",
       "ring til vocari om kubernetis ny linje", true},
      {"reminder phrase", &recorder::process_recording, "Husk at ringe til vocari om kubernetis",
       "ringe til vocari om kubernetis", true},
      {"reminder phrase second", &recorder::process_recording,
       "Okay, påmind mig om at ringe til vocari", "at ringe til vocari", true},
      {"wake phrase", &recorder::process_recording, "Hej Vokari, hvad er vocari?",
       "hvad er vocari?", false},
  };
  // The takes must outlive the tasks, which receive spans over them.
  std::vector<std::vector<int16_t>> takes;
  std::map<size_t, std::string> heard_by_size;  // the upload's bytes -> transcript
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each take is 1600 samples longer than the last (16000, 17600, 19200, ...), so their prepared
    // uploads differ in size.
    std::vector<int16_t> take(16000 + 1600 * i);
    for (size_t j = 0; j < take.size(); ++j) {
      // A 440 Hz sine at amplitude 8000, sampled at 16 kHz.
      take[j] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * j / 16000.0));
    }
    // prepare_audio runs here only to learn the WAV size each take will upload.
    auto prepared = recorder::prepare_audio(app.app, take, 16000);
    ASSERT_TRUE(prepared && *prepared);
    heard_by_size[(*prepared)->wav.size()] = cases[i].heard;
    takes.push_back(std::move(take));
  }
  // Two takes preparing to the same size would make the routing below ambiguous.
  ASSERT_EQ(heard_by_size.size(), cases.size());
  stub.on("POST", "/audio/transcriptions", [heard_by_size](const RecordedRequest& req) {
    // The transcript is looked up by the byte size of the request's third multipart part; .at
    // throws for a size not prepared above.
    return StubServer::transcript(heard_by_size.at(req.parts.at(2).data.size()));
  });
  // JSON-mode requests get a parsable reminder so the reminder paths succeed; all others get a
  // plain answer.
  stub.on("POST", "/chat/completions", [](const RecordedRequest& req) {
    if (json::parse(req.body).contains("response_format")) {
      return StubServer::chat(R"({"text":"x","remind_at":"2031-01-01 09:00:00"})");
    }
    return StubServer::chat("svar");
  });

  std::vector<std::future<Result<void>>> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    // i is copied, everything else is captured by reference; every future is joined in the next
    // loop.
    runs.push_back(std::async(std::launch::async, [&, i] {
      return cases[i].process(app.app, takes[i], 16000, 0);
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    auto r = runs[i].get();
    EXPECT_TRUE(r.has_value()) << cases[i].what << ": " << r.error().chain();
  }
  // Multisets because requests arrive in thread order, not case order; the flag records whether
  // JSON mode was requested.
  std::multiset<std::pair<std::string, bool>> expected, sent;
  for (const auto& c : cases) expected.insert({c.sent, c.json_mode});
  for (const auto& chat : chats()) {
    sent.insert({chat["messages"][1]["content"].get<std::string>(), chat.contains("response_format")});
  }
  EXPECT_EQ(sent, expected);
}

// Each flash_reminder call is followed by settle() before its effects are read.
TEST_F(ReminderTest, DueReminderShowsTheToastAndPlaysTheChime) {
  // The sound log records byte sizes, so the chime is recognised by its length.
  const size_t chime = sounds::chime().size();
  recorder::flash_reminder(app.app, "ring til mor");
  app.settle();
  EXPECT_EQ(payloads("reminder:update"), (std::vector<std::string>{R"({"text":"ring til mor"})"}));
  EXPECT_EQ(dump(app.state().reminder_state.get()), R"({"text":"ring til mor"})");
  // The toast window is shown on every workspace and above other windows.
  EXPECT_TRUE(app.shell().win("reminder").visible);
  EXPECT_TRUE(app.shell().win("reminder").all_workspaces);
  EXPECT_TRUE(app.shell().win("reminder").on_top);
  EXPECT_EQ(app.platform.sound_.played(), (std::vector<size_t>{chime}));

  // With the toast window removed, a second reminder must still update the state and play the
  // chime.
  app.shell().remove_window("reminder");
  recorder::flash_reminder(app.app, "tandlæge");
  app.settle();
  EXPECT_EQ(dump(app.state().reminder_state.get()), R"({"text":"tandlæge"})");
  EXPECT_EQ(app.platform.sound_.played(), (std::vector<size_t>{chime, chime}));
  // Neither reminder produces a shell notification; the toast window and the chime are the only
  // signals.
  EXPECT_TRUE(app.shell().notifications.empty());
}

}  // namespace
}  // namespace vokari::test
