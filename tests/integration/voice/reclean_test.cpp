/*
 * Tests that recleaning a stored raw text and cleaning an uploaded audio file both go through the
 * stub API server and leave rows in the database. Each test seeds vocabulary, modes, settings or
 * the key, queues stub replies, and calls `recorder::reclean` or `recorder::run_pipeline`. It then
 * checks the request bodies the stub received, the history and usage rows, and the emitted events.
 * The fixture points the base URL at the stub and stores a key before each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/secret.h"
#include "recorder/reclean.h"
#include "voice_fixture.h"

namespace vokari::test {
namespace {

class RecleanTest : public VoiceTest {
 protected:
  // An ASSERT here ends only this helper, so the calling test runs on after a failed statement.
  void exec(const std::string& sql) {
    auto db = app.state().db.lock();
    auto r = db->exec_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  // An unknown mode reads as an empty prompt, because the default `Mode` fills in for a failed
  // lookup.
  std::string prompt_of(int64_t mode) {
    auto db = app.state().db.lock();
    return db::get_mode(*db, mode).value_or(db::Mode{}).system_prompt;
  }
  std::vector<db::HistoryItem> history() {
    auto db = app.state().db.lock();
    return db::recent_history(*db, -1).value_or(std::vector<db::HistoryItem>{});
  }
};

TEST_F(RecleanTest, CleansUnderTheChosenModeAndStoresANewRow) {
  // Stored as a tool or an older version might have left them: untrimmed, one blank.
  exec(
      "INSERT INTO vocab (term, replacement) VALUES "
      "('kuber netes', 'Kubernetes '), ('', '   '), ('vocari', 'Vokari')");
  // The prompt and completion counts of 200 and 40 give the usage row 240 tokens.
  stub.reply("POST", "/chat/completions", StubServer::chat("Deploy to Kubernetes.", 200, 40));
  const std::string raw = "  deploy til kuber netes nyt afsnit mvh ";
  // Two runs on the same input show that each reclean adds a history and usage row rather than
  // replacing one.
  for (int round = 1; round <= 2; ++round) {
    auto r = recorder::reclean(app.app, raw, 2, app.state().clears());
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(*r, "Deploy to Kubernetes.");
  }

  auto sent = chats();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["model"], "gpt-4.1-mini");
  EXPECT_EQ(sent[0]["temperature"].get<double>(), 0.0);
  EXPECT_FALSE(sent[0].contains("response_format"));
  // The blank replacement is left out of the spelling sentence, and 'Kubernetes ' keeps its stored
  // trailing space before the comma.
  EXPECT_EQ(sent[0]["messages"][0]["content"],
            prompt_of(2) + "\n\nOrdbog — stav altid disse ord/navne præcis sådan: Kubernetes , Vokari.");
  // The raw text goes to the model exactly as given, with its leading and trailing spaces.
  EXPECT_EQ(sent[0]["messages"][1]["content"], raw);

  auto h = history();
  ASSERT_EQ(h.size(), 2u);
  for (const auto& item : h) {
    EXPECT_EQ(item.raw_text, raw);
    EXPECT_EQ(item.processed_text, "Deploy to Kubernetes.");
  }
  EXPECT_EQ(app.count("SELECT COUNT(*) FROM history WHERE mode_id = 2"), 2);
  auto rows = usage();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "clean");
  EXPECT_EQ(rows[0].tokens, 240);
  EXPECT_NEAR(rows[0].cost, chat_cost(200, 40), 1e-12);
  auto events = payloads("usage");
  ASSERT_EQ(events.size(), 2u);
  // The second usage event carries a count of 2, the number of usage rows so far.
  EXPECT_EQ(json::parse(events[1])["count"], 2);
  // Recleaning emits no status events.
  EXPECT_TRUE(payloads("status").empty());
}

TEST_F(RecleanTest, ModelAndPricesComeFromTheModeAndSettings) {
  int64_t mode = 0;
  {
    auto db = app.state().db.lock();
    mode = db::create_mode(*db, "Egen", "", "Ret teksten.", "gpt-4o").value_or(0);
  }
  app.set_setting("usd_dkk_rate", "7.5");
  app.set_setting("price_clean_in_per_1k_usd", "ikke et tal");
  exec("DELETE FROM settings WHERE key = 'price_clean_out_per_1k_usd'");
  stub.reply("POST", "/chat/completions", StubServer::chat("ok", 1000, 1000));
  // An empty raw text is still sent.
  ASSERT_TRUE(recorder::reclean(app.app, "", mode, app.state().clears()));
  auto sent = chats();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["model"], "gpt-4o");
  // With no vocabulary, nothing is appended to the mode's prompt.
  EXPECT_EQ(sent[0]["messages"][0]["content"], "Ret teksten.");
  EXPECT_EQ(sent[0]["messages"][1]["content"], "");
  auto rows = usage();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0].cost, 7.5 * (0.00015 + 0.0006), 1e-12);
}

// All terms are empty, so only the replacements decide the words that are listed.
TEST_F(RecleanTest, SpellingSentenceKeepsTheFirstHundredWords) {
  // w001 .. w120 with every tenth blank: blanks do not use up a place, so the
  // hundredth word is w111.
  std::string values;
  for (int i = 1; i <= 120; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "w%03d", i);
    if (!values.empty()) values += ",";
    values += std::string("('', '") + (i % 10 == 0 ? " " : word) + "')";
  }
  exec("INSERT INTO vocab (term, replacement) VALUES " + values);
  stub.reply("POST", "/chat/completions", StubServer::chat("ok"));
  ASSERT_TRUE(recorder::reclean(app.app, "x", 1, app.state().clears()));
  auto sent = chats();
  ASSERT_EQ(sent.size(), 1u);
  const std::string system = sent[0]["messages"][0]["content"];
  // This skips mode 1's own prompt, so only the appended sentence is checked.
  const std::string tail = system.substr(prompt_of(1).size());
  EXPECT_TRUE(tail.starts_with("\n\nOrdbog — stav altid disse ord/navne præcis sådan: w001, w002, "))
      << tail;
  EXPECT_TRUE(tail.ends_with(", w109, w111.")) << tail;
  EXPECT_EQ(tail.find("w010"), std::string::npos);
  // Without it, w112 would be the 101st non-blank word.
  EXPECT_EQ(tail.find("w112"), std::string::npos);
}

// The cases run in order on shared state, so each one sets the key it needs. Only the 401 case
// reaches the server, which gives the count of 1 below.
TEST_F(RecleanTest, FailuresStoreNothing) {
  struct Case {
    const char* what;
    int64_t mode;
    bool key;
    int status;
    std::string error;  // empty: any message
  };
  const Case cases[] = {
      {"deleted mode", 999, true, 200, "ukendt tilstand"},
      {"no key", 1, false, 200, "Ingen API-nøgle gemt."},
      {"chat fails", 1, true, 401, ""},
  };
  for (const auto& c : cases) {
    if (c.key) {
      app.set_key("sk-test");
    } else {
      auto db = app.state().db.lock();
      ASSERT_TRUE(secret::clear_key(*db));
    }
    stub.reply("POST", "/chat/completions",
               c.status == 200 ? StubServer::chat("ok")
                               : StubReply{.status = c.status, .body = R"({"error":{}})"});
    auto r = recorder::reclean(app.app, "tekst", c.mode, app.state().clears());
    ASSERT_FALSE(r.has_value()) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
  EXPECT_EQ(stub.count("/chat/completions"), 1u);
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(usage().empty());
  EXPECT_TRUE(payloads("usage").empty());
}

using FilePipelineTest = RecleanTest;

// The snippet is there to show that the pipeline leaves "mvh" unexpanded in both texts and pastes
// nothing.
TEST_F(FilePipelineTest, TranscribesAndCleansWithoutSnippets) {
  {
    auto db = app.state().db.lock();
    ASSERT_TRUE(db::add_snippet(*db, "mvh", "Med venlig hilsen"));
  }
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hej mvh"));
  stub.reply("POST", "/chat/completions", StubServer::chat("Hej, mvh", 30, 10));
  // The bytes are arbitrary and must appear unchanged in the multipart "file" part, with the given
  // filename and content type.
  const std::vector<uint8_t> file{'I', 'D', '3', 0, 1, 2};
  auto r = recorder::run_pipeline(app.app, file, "møde.mp3", "audio/mpeg", false, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->first, "hej mvh");
  EXPECT_EQ(r->second, "Hej, mvh");
  app.settle();

  auto requests = stub.requests();
  ASSERT_FALSE(requests.empty());
  const auto& upload = requests.front();
  EXPECT_EQ(upload.path, "/audio/transcriptions");
  bool file_part = false;
  for (const auto& p : upload.parts) {
    if (p.name == "file") {
      file_part = true;
      EXPECT_EQ(p.filename, "møde.mp3");
      EXPECT_EQ(p.content_type, "audio/mpeg");
      EXPECT_EQ(p.data, std::string(file.begin(), file.end()));
    }
  }
  EXPECT_TRUE(file_part);

  auto rows = usage();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "transcribe");
  // Without a duration, the transcription is priced at 0.
  EXPECT_EQ(rows[0].cost, 0.0);
  EXPECT_EQ(rows[1].type, "clean");
  // 30 + 10 tokens.
  EXPECT_EQ(rows[1].tokens, 40);
  auto h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].raw_text, "hej mvh");
  EXPECT_EQ(h[0].processed_text, "Hej, mvh");
  EXPECT_TRUE(payloads("status").empty());
  {
    std::lock_guard lock(app.platform.desktop_.mutex);
    EXPECT_TRUE(app.platform.desktop_.pasted.empty());
  }
}

// With cleaning off, no chat request goes out and the processed text equals the transcript.
TEST_F(FilePipelineTest, DurationPricesTheTranscription) {
  app.set_setting("clean_enabled", "false");
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hej"));
  const std::vector<uint8_t> file{1, 2, 3};
  auto r = recorder::run_pipeline(app.app, file, "a.wav", "audio/wav", false, 90.0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->second, "hej");
  app.settle();
  EXPECT_EQ(stub.count("/chat/completions"), 0u);
  auto rows = usage();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "transcribe");
  // The 90 s duration is 1.5 minutes, priced at 0.0045 per minute under the same 6.9 rate as
  // `chat_cost`.
  EXPECT_NEAR(rows[0].cost, 6.9 * 0.0045 * 1.5, 1e-12);
  EXPECT_EQ(history().size(), 1u);
}

// A missing key stops the pipeline before any request. A failed transcription stores no usage or
// history, even with a duration.
TEST_F(FilePipelineTest, FailuresBeforeTheCleanUpRecordNothing) {
  const std::vector<uint8_t> file{1, 2, 3};
  {
    auto db = app.state().db.lock();
    ASSERT_TRUE(secret::clear_key(*db));
  }
  auto no_key = recorder::run_pipeline(app.app, file, "a.wav", "audio/wav", false, std::nullopt);
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().message(), "Ingen API-nøgle gemt. Tilføj din OpenAI-nøgle i Vokari.");
  EXPECT_TRUE(stub.requests().empty());

  app.set_key("sk-test");
  stub.reply("POST", "/audio/transcriptions", {.status = 400, .body = R"({"error":{}})"});
  auto failed = recorder::run_pipeline(app.app, file, "a.wav", "audio/wav", false, 10.0);
  ASSERT_FALSE(failed.has_value());
  app.settle();
  EXPECT_TRUE(usage().empty());
  EXPECT_TRUE(history().empty());
}

}  // namespace
}  // namespace vokari::test
