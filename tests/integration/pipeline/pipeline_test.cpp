/*
 * Tests the recording pipeline against a stub HTTP server and a test app with a seeded database.
 * It covers reading the settings snapshot (PipelineCfg) with its fallbacks, building the
 * transcription request, and cleaning text with vocabulary and snippets while writing usage and
 * history rows. It also covers routing a whole take to a paste, the ask panel or an error. Before
 * each test the fixture stores the stub's address as base_url and stores a key. Helpers read the
 * usage and history tables back in id order and pick the stub's recorded requests for one path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/threads.h"
#include "db/db.h"
#include "openai/openai.h"
#include "recorder/pipeline.h"
#include "support/stub_server.h"
#include "support/test_app.h"
#include "vokari/build_config.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;
using recorder::PipelineCfg;

// The system prompt expected when the active mode id names no mode. Its byte length is asserted
// too, so an edit to the text fails in two places.
const std::string kFallbackPrompt =
    "Du er en transskriptions-renser. Ret tegnsætning og åbenlyse fejl, fjern fyldord, bevar "
    "betydning og sprog præcist. Svar KUN med den rensede tekst.";
// The lead-in clean-up puts between the mode's prompt and the comma-joined replacements, which end
// with a period, e.g. "RENS." + this + "SkyOps, Kubernetes.".
const std::string kSpelling = "\n\nOrdbog — stav altid disse ord/navne præcis sådan: ";

struct UsageRow {
  std::string type;
  int64_t tokens;
  double cost;
};

struct HistoryRow {
  std::string raw, processed;
  int64_t mode_id;
};

// The tests set only term and replacement; the id stays 0.
db::VocabEntry vocab(std::string term, std::string replacement) {
  return {.id = 0, .term = std::move(term), .replacement = std::move(replacement)};
}

// 1 s of a 440 Hz tone at 16 kHz: audio that reaches the transcription.
std::vector<int16_t> tone() {
  // 16000 samples of 8000·sin(2π·440·i/16000) make exactly 1 s, which the transcription costs
  // below count as 1/60 of a minute.
  std::vector<int16_t> s(16000);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(
        8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return s;
}

class PipelineTest : public ::testing::Test {
 protected:
  // The key and base_url go into the database for code that reads them there (process_recording,
  // key_and_client); cfg() builds its snapshot directly instead.
  void SetUp() override {
    app.set_setting("base_url", stub.base_url());
    app.set_key("sk-test-key");
  }

  // A snapshot pointing at the stub, with clean-up on and no vocabulary.
  PipelineCfg cfg() {
    PipelineCfg c;
    c.base_url = stub.base_url();
    // This differs from the seeded setting "gpt-transcribe", so a request carrying it shows the
    // snapshot's model was used.
    c.transcribe_model = "gpt-4o-transcribe";
    c.clean_model = "gpt-4.1-mini";
    c.system_prompt = "RENS.";
    c.language = "da";
    c.mode_id = 3;
    return c;
  }

  void exec(const std::string& sql) {
    // The lock is held for this one statement only. A failed ASSERT here returns from this helper,
    // not from the test.
    auto db = app.state().db.lock();
    ASSERT_TRUE(db->execute(sql).has_value()) << sql;
  }

  std::vector<UsageRow> usage() {
    std::vector<UsageRow> rows;
    auto db = app.state().db.lock();
    // A failed prepare gives no rows, and a failing step ends the loop. Missing column values read
    // as "" or -1, so they stand out in a comparison.
    auto stmt = db->prepare("SELECT request_type, tokens, cost_dkk FROM usage ORDER BY id");
    while (stmt && stmt->step().value_or(false)) {
      rows.push_back({stmt->text(0).value_or(""), stmt->integer(1).value_or(-1),
                      stmt->real(2).value_or(-1)});
    }
    return rows;
  }

  std::vector<HistoryRow> history() {
    std::vector<HistoryRow> rows;
    auto db = app.state().db.lock();
    auto stmt = db->prepare("SELECT raw_text, processed_text, mode_id FROM history ORDER BY id");
    while (stmt && stmt->step().value_or(false)) {
      rows.push_back({stmt->text(0).value_or(""), stmt->text(1).value_or(""),
                      stmt->integer(2).value_or(-1)});
    }
    return rows;
  }

  // Keeps the stub's recording order, so back() is the latest request to that path.
  std::vector<RecordedRequest> to(const std::string& path) {
    std::vector<RecordedRequest> out;
    for (auto& r : stub.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  // The wait of up to 10 s lets work that clean_and_finish started on other threads finish before
  // a test reads the usage and history tables.
  Result<std::string> clean(const PipelineCfg& c, std::string_view text, bool snippets = true) {
    auto r = recorder::clean_and_finish(app.app, c, "sk-test-key", *app.state().http, text,
                                        snippets);
    EXPECT_TRUE(threads::wait_idle(10s));
    return r;
  }

  StubServer stub;
  TestApp app;
};

// ---- the settings snapshot ----

TEST_F(PipelineTest, SnapshotOfTheSeededDatabase) {
  // Mode 1 is read first, so the snapshot's prompt is compared with whatever the seed stored
  // rather than a copied text.
  std::optional<db::Mode> mode;
  {
    auto db = app.state().db.lock();
    mode = db::get_mode(*db, 1);
  }
  ASSERT_TRUE(mode.has_value());
  const PipelineCfg c = recorder::read_pipeline_cfg(app.app);
  EXPECT_EQ(c.base_url, stub.base_url());
  // The seeded model and per-minute price (0.0045) differ from the fallbacks in the next test
  // (gpt-4o-transcribe, 0.006), which tells a read setting apart from a fallback.
  EXPECT_EQ(c.transcribe_model, "gpt-transcribe");
  EXPECT_EQ(c.clean_model, "gpt-4.1-mini");
  EXPECT_EQ(c.system_prompt, mode->system_prompt);
  EXPECT_EQ(c.language, "da");
  EXPECT_EQ(c.mode_id, 1);
  EXPECT_TRUE(c.clean_enabled);
  EXPECT_DOUBLE_EQ(c.usd_dkk_rate, 6.9);
  EXPECT_DOUBLE_EQ(c.price_transcribe_per_min_usd, 0.0045);
  EXPECT_DOUBLE_EQ(c.price_clean_in_per_1k_usd, 0.00015);
  EXPECT_DOUBLE_EQ(c.price_clean_out_per_1k_usd, 0.0006);
  EXPECT_TRUE(c.vocab.empty());
  EXPECT_TRUE(c.snippets.empty());
}

TEST_F(PipelineTest, MissingSettingsTakeTheFixedFallbacks) {
  // With the settings table empty, base_url falls back as well, so this snapshot points at the
  // build's API base, not at the stub.
  exec("DELETE FROM settings");
  const PipelineCfg c = recorder::read_pipeline_cfg(app.app);
  EXPECT_EQ(c.base_url, build::kApiBase);
  EXPECT_EQ(c.transcribe_model, "gpt-4o-transcribe");
  EXPECT_EQ(c.clean_model, "gpt-4.1-mini");
  EXPECT_EQ(c.language, "da");
  EXPECT_EQ(c.mode_id, 1);
  EXPECT_TRUE(c.clean_enabled);
  EXPECT_DOUBLE_EQ(c.usd_dkk_rate, 6.9);
  EXPECT_DOUBLE_EQ(c.price_transcribe_per_min_usd, 0.006);
  EXPECT_DOUBLE_EQ(c.price_clean_in_per_1k_usd, 0.00015);
  EXPECT_DOUBLE_EQ(c.price_clean_out_per_1k_usd, 0.0006);
}

TEST_F(PipelineTest, UnparsableValuesTakeTheFallbacks) {
  struct Case {
    std::string key, value;
    std::function<void(const PipelineCfg&)> check;
  };
  // The parse is strict: a leading space (" 2", " 0.1"), a word, a decimal comma and an empty
  // string all fall back, while "1e-3" reads as 0.001. Uppercase "TRUE" reads as false. The cases
  // share one app, so "to" after "2" shows a fallback to 1 rather than the earlier 2 kept.
  const std::vector<Case> cases = {
      {"active_mode", " 2", [](const PipelineCfg& c) { EXPECT_EQ(c.mode_id, 1); }},
      {"active_mode", "2", [](const PipelineCfg& c) { EXPECT_EQ(c.mode_id, 2); }},
      {"active_mode", "to", [](const PipelineCfg& c) { EXPECT_EQ(c.mode_id, 1); }},
      {"usd_dkk_rate", "7,5", [](const PipelineCfg& c) { EXPECT_DOUBLE_EQ(c.usd_dkk_rate, 6.9); }},
      {"usd_dkk_rate", "7.5", [](const PipelineCfg& c) { EXPECT_DOUBLE_EQ(c.usd_dkk_rate, 7.5); }},
      {"price_transcribe_per_min_usd", " 0.1",
       [](const PipelineCfg& c) { EXPECT_DOUBLE_EQ(c.price_transcribe_per_min_usd, 0.006); }},
      {"price_clean_in_per_1k_usd", "",
       [](const PipelineCfg& c) { EXPECT_DOUBLE_EQ(c.price_clean_in_per_1k_usd, 0.00015); }},
      {"price_clean_out_per_1k_usd", "1e-3",
       [](const PipelineCfg& c) { EXPECT_DOUBLE_EQ(c.price_clean_out_per_1k_usd, 0.001); }},
      {"clean_enabled", "TRUE", [](const PipelineCfg& c) { EXPECT_FALSE(c.clean_enabled); }},
      {"clean_enabled", "false", [](const PipelineCfg& c) { EXPECT_FALSE(c.clean_enabled); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    app.set_setting(c.key, c.value);
    c.check(recorder::read_pipeline_cfg(app.app));
  }
}

TEST_F(PipelineTest, ActiveModeDecidesPromptAndModel) {
  int64_t id = 0;
  {
    auto db = app.state().db.lock();
    // The scope releases the database lock before exec below takes it again.
    auto created = db::create_mode(*db, "Egen", "", "EGEN PROMPT", "");
    ASSERT_TRUE(created.has_value());
    id = *created;
  }
  app.set_setting("active_mode", std::to_string(id));
  app.set_setting("clean_model", "gpt-setting");

  // The mode's llm_model is trimmed and then wins over the clean_model setting. A whitespace-only
  // one (next block) falls back to the setting.
  exec("UPDATE modes SET llm_model = '  gpt-4o ' WHERE id = " + std::to_string(id));
  PipelineCfg c = recorder::read_pipeline_cfg(app.app);
  EXPECT_EQ(c.system_prompt, "EGEN PROMPT");
  EXPECT_EQ(c.clean_model, "gpt-4o");
  EXPECT_EQ(c.mode_id, id);

  exec("UPDATE modes SET llm_model = ' \t' WHERE id = " + std::to_string(id));
  EXPECT_EQ(recorder::read_pipeline_cfg(app.app).clean_model, "gpt-setting");

  // A mode id with no mode: the fallback prompt and the setting, id kept.
  app.set_setting("active_mode", "999");
  c = recorder::read_pipeline_cfg(app.app);
  EXPECT_EQ(c.system_prompt, kFallbackPrompt);
  // size() counts UTF-8 bytes, so each non-ASCII letter counts as two.
  EXPECT_EQ(kFallbackPrompt.size(), 150u);
  EXPECT_EQ(c.clean_model, "gpt-setting");
  EXPECT_EQ(c.mode_id, 999);
}

TEST_F(PipelineTest, SnapshotCarriesVocabularyAndSnippetsInTheirOrder) {
  {
    auto db = app.state().db.lock();
    // The entries go in with their later order reversed. The asserted order (Ansible before
    // kubernetes, adr before mvh) is both alphabetical and reverse insertion. An empty term is
    // accepted.
    ASSERT_TRUE(db::add_vocab(*db, "kuber", "kubernetes"));
    ASSERT_TRUE(db::add_vocab(*db, "", "Ansible"));
    ASSERT_TRUE(db::add_snippet(*db, "mvh", "Med venlig hilsen"));
    ASSERT_TRUE(db::add_snippet(*db, "adr", "Gade 1"));
  }
  const PipelineCfg c = recorder::read_pipeline_cfg(app.app);
  ASSERT_EQ(c.vocab.size(), 2u);
  EXPECT_EQ(c.vocab[0].replacement, "Ansible");
  EXPECT_EQ(c.vocab[1].replacement, "kubernetes");
  ASSERT_EQ(c.snippets.size(), 2u);
  EXPECT_EQ(c.snippets[0].trigger, "adr");
  EXPECT_EQ(c.snippets[1].trigger, "mvh");
}

TEST_F(PipelineTest, KeyAndModelLookups) {
  auto kc = recorder::key_and_client(app.app);
  ASSERT_TRUE(kc.has_value());
  EXPECT_EQ(kc->key, "sk-test-key");
  // The client is the app's own shared HTTP client, compared by identity.
  EXPECT_EQ(kc->client, app.state().http);

  // ai_model is not trimmed, unlike a mode's model: " gpt-4o " comes back as stored, and with the
  // row deleted it falls back to "gpt-4o-mini".
  EXPECT_EQ(recorder::ai_model(app.app), "gpt-4o-mini");
  app.set_setting("ai_model", " gpt-4o ");
  EXPECT_EQ(recorder::ai_model(app.app), " gpt-4o ");
  exec("DELETE FROM settings WHERE key = 'ai_model'");
  EXPECT_EQ(recorder::ai_model(app.app), "gpt-4o-mini");

  exec("DELETE FROM app_secret");
  auto none = recorder::key_and_client(app.app);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "Ingen API-nøgle gemt. Tilføj din OpenAI-nøgle i Vokari.");
}

// ---- the transcription request ----

TEST_F(PipelineTest, TranscriptionHintAndLanguagePart) {
  struct Case {
    std::string language;
    std::optional<std::string> part;
    std::string hint;
  };
  // The language part is sent as stored except for "auto", which leaves it out. The hint is
  // English only for "en" and Danish otherwise, "de" included.
  const std::vector<Case> cases = {
      {"da", "da", "Dansk tale."},
      {"en", "en", "English speech."},
      {"auto", std::nullopt, "Dansk tale."},
      {"de", "de", "Dansk tale."},
  };
  // The transcript is trimmed: "  hej  " comes back as "hej".
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("  hej  "));
  // These bytes are not a real WAV file; only their unchanged arrival as the file part is checked.
  const std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 1, 2};
  for (const auto& c : cases) {
    PipelineCfg p = cfg();
    p.language = c.language;
    auto r = recorder::transcribe_bytes(*app.state().http, p, "sk-test-key", wav, "audio.wav",
                                        "audio/wav");
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(*r, "hej");
    const auto req = to("/audio/transcriptions").back();
    std::vector<std::string> names;
    for (const auto& part : req.parts) names.push_back(part.name);
    // The part order is fixed: model, response_format, file, then language if there is one, and
    // prompt last.
    std::vector<std::string> expected = {"model", "response_format", "file"};
    if (c.part) expected.push_back("language");
    expected.push_back("prompt");
    EXPECT_EQ(names, expected) << c.language;
    EXPECT_EQ(req.parts[0].data, "gpt-4o-transcribe");
    EXPECT_EQ(req.parts[2].data, std::string(wav.begin(), wav.end()));
    if (c.part) {
      EXPECT_EQ(req.parts[3].data, *c.part);
    }
    EXPECT_EQ(req.parts.back().data, c.hint) << c.language;
  }
}

TEST_F(PipelineTest, PromptListsTheFirstSixtyNonBlankReplacements) {
  PipelineCfg p = cfg();
  std::string expected = "Dansk tale.";
  // Seventy words with seven whitespace-only replacements mixed in (before i = 3, 13, …, 63). The
  // blanks are skipped and not counted, and the others are trimmed. The prompt is therefore "Dansk
  // tale. Ord0, Ord1, …, Ord59", built from replacements, never terms.
  for (int i = 0; i < 70; ++i) {
    if (i % 10 == 3) p.vocab.push_back(vocab("x", "  "));
    const std::string word = "Ord" + std::to_string(i);
    p.vocab.push_back(vocab("", " " + word + " "));
    if (i < 60) expected += (i == 0 ? " " : ", ") + word;
  }
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("ok"));
  auto r = recorder::transcribe_bytes(*app.state().http, p, "sk-test-key", {}, "audio.wav",
                                      "audio/wav");
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(to("/audio/transcriptions").back().parts.back().data, expected);
}

// ---- clean-up and its records ----

TEST_F(PipelineTest, CleanUpSendsCorrectedTextAndExpandsSnippetsOnTheReply) {
  // The reply keeps "MVH" in capitals yet comes back expanded, so snippet triggers match the reply
  // regardless of case. The blank trigger " " expands nothing.
  stub.reply("POST", "/chat/completions",
             StubServer::chat("Vi kører SkyOps på Kubernetes.\n\nMVH", 120, 30));
  PipelineCfg p = cfg();
  p.vocab = {vocab("sky ops", "SkyOps"), vocab("", "  "), vocab("", "Kubernetes")};
  p.snippets = {{.id = 1, .trigger = "mvh", .expansion = "Med venlig hilsen\nJens"},
                {.id = 2, .trigger = " ", .expansion = "BLANK"}};
  const std::string raw = "vi kører sky ops på kubernetis nyt afsnit mvh";

  auto r = clean(p, raw);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(*r, "Vi kører SkyOps på Kubernetes.\n\nMed venlig hilsen\nJens");

  const auto sent = to("/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer sk-test-key");
  // The text sent already has "sky ops" replaced, "kubernetis" spelled as the listed "Kubernetes",
  // and "nyt afsnit" turned into " \n\n " with its spaces. "mvh" is left for the reply. Only
  // non-blank replacements enter the spelling sentence.
  EXPECT_EQ(sent[0].body,
            openai::chat_body("gpt-4.1-mini", 0.0f, "RENS." + kSpelling + "SkyOps, Kubernetes.",
                              "vi kører SkyOps på Kubernetes \n\n mvh", false));

  const auto rows = usage();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "clean");
  // 150 = 120 prompt + 30 completion tokens. Cost = 6.9 × (0.12 × 0.00015 + 0.03 × 0.0006) = 6.9 ×
  // 0.000036 ≈ 0.000248 DKK.
  EXPECT_EQ(rows[0].tokens, 150);
  EXPECT_NEAR(rows[0].cost, 6.9 * (120 / 1000.0 * 0.00015 + 30 / 1000.0 * 0.0006), 1e-15);
  const auto hist = history();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].raw, raw);
  EXPECT_EQ(hist[0].processed, *r);
  // The history row takes cfg()'s mode_id 3, not the active mode setting.
  EXPECT_EQ(hist[0].mode_id, 3);
}

TEST_F(PipelineTest, SpellingSentenceHoldsTheFirstHundredReplacements) {
  stub.reply("POST", "/chat/completions", StubServer::chat("ok"));
  PipelineCfg p = cfg();
  std::string words;
  // 150 replacements N0…N149 with one empty replacement before N5. The sentence lists N0…N99, so
  // the limit of 100 counts only non-blank entries.
  for (int i = 0; i < 150; ++i) {
    if (i == 5) p.vocab.push_back(vocab("", ""));
    p.vocab.push_back(vocab("", "N" + std::to_string(i)));
    if (i < 100) words += (i ? ", N" : "N") + std::to_string(i);
  }
  ASSERT_TRUE(clean(p, "tekst").has_value());
  const json body = json::parse(to("/chat/completions").back().body);
  EXPECT_EQ(body["messages"][0]["content"], "RENS." + kSpelling + words + ".");

  // Without any non-blank replacement the system message is the prompt alone.
  p.vocab = {vocab("a", " ")};
  ASSERT_TRUE(clean(p, "tekst").has_value());
  EXPECT_EQ(json::parse(to("/chat/completions").back().body)["messages"][0]["content"], "RENS.");
}

// With clean-up off there is no request and no usage row, yet vocabulary, layout words and
// snippets still apply: "vocari ny linje mvh" becomes "Vokari \n Hilsen".
TEST_F(PipelineTest, CleanUpOffSendsNothingAndStoresHistoryOnly) {
  PipelineCfg p = cfg();
  p.clean_enabled = false;
  p.vocab = {vocab("vocari", "Vokari")};
  p.snippets = {{.id = 1, .trigger = "mvh", .expansion = "Hilsen"}};
  auto r = clean(p, "vocari ny linje mvh");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "Vokari \n Hilsen");
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_TRUE(usage().empty());
  const auto hist = history();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].processed, "Vokari \n Hilsen");

  // File transcription: no snippets.
  r = clean(p, "vocari mvh", false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "Vokari mvh");
}

TEST_F(PipelineTest, BlankTextAfterLayoutSkipsTheRequestButCountsTheCleanUp) {
  PipelineCfg p = cfg();
  // "Nyt afsnit" alone becomes "\n\n", which is blank, and "" is blank too, so neither sends a
  // request. Each still writes a clean usage row with 0 tokens and 0 cost, plus a history row.
  for (const std::string text : {"Nyt afsnit", ""}) {
    auto r = clean(p, text);
    ASSERT_TRUE(r.has_value());
  }
  EXPECT_TRUE(stub.requests().empty());
  const auto rows = usage();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.type, "clean");
    EXPECT_EQ(row.tokens, 0);
    EXPECT_EQ(row.cost, 0.0);
  }
  const auto hist = history();
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(hist[0].raw, "Nyt afsnit");
  EXPECT_EQ(hist[0].processed, "\n\n");
}

TEST_F(PipelineTest, FailedCleanUpStoresNothing) {
  // A 500 reply fails the clean-up with the status line and body in the message. Neither table
  // gets a row, so usage is written only with a result.
  stub.reply("POST", "/chat/completions", {.status = 500, .body = "nede"});
  auto r = clean(cfg(), "hej med dig");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "tekstrensning fejlede (500 Internal Server Error): nede");
  EXPECT_TRUE(usage().empty());
  EXPECT_TRUE(history().empty());
}

// ---- routing a take ----

TEST_F(PipelineTest, DictationTakeIsCleanedAndPasted) {
  // Clean-up is turned off in the settings, so the take skips the chat. The trailing "ny linje"
  // becomes "\n" after the kept space. The 1 s tone at the seeded 0.0045 USD/min costs 6.9 ×
  // 0.0045/60 ≈ 0.000518 DKK. settle() lets the paste land.
  app.set_setting("clean_enabled", "false");
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("Hej med dig ny linje"));
  auto r = recorder::process_recording(app.app, tone(), 16000, 0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  app.settle();
  ASSERT_EQ(app.platform.desktop_.pasted.size(), 1u);
  EXPECT_EQ(app.platform.desktop_.pasted[0], "Hej med dig \n");
  const auto rows = usage();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "transcribe");
  EXPECT_NEAR(rows[0].cost, 6.9 * (1.0 / 60.0 * 0.0045), 1e-9);
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(PipelineTest, BlankTranscriptEndsTheTakeAfterItsUsageRow) {
  // A whitespace-only transcript still succeeds and keeps its transcription usage row, but nothing
  // is cleaned, pasted or stored in history.
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript(" \n "));
  auto r = recorder::process_recording(app.app, tone(), 16000, 0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  app.settle();
  EXPECT_EQ(stub.count("/chat/completions"), 0u);
  EXPECT_TRUE(app.platform.desktop_.pasted.empty());
  ASSERT_EQ(usage().size(), 1u);
  EXPECT_TRUE(history().empty());
}

TEST_F(PipelineTest, TriggerPhrasesWithoutContent) {
  // A reminder phrase alone fails the take; a wake phrase alone shows the panel.
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("Påmindelse."));
  // "Påmindelse." with a capital letter and a full stop still counts as the bare reminder phrase,
  // and it fails the take itself.
  auto r = recorder::process_recording(app.app, tone(), 16000, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "Sig hvad du vil mindes om — fx “påmindelse: ring til mor i morgen kl. 9”.");

  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("Hej Vokari"));
  // A bare wake phrase succeeds as a take; its error goes to ask_state only, with answer and
  // question left null.
  r = recorder::process_recording(app.app, tone(), 16000, 0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  app.settle();
  EXPECT_EQ(dump(app.state().ask_state.get()),
            R"({"answer":null,"error":"Sig dit spørgsmål efter “hej Vokari”.","question":null,)"
            R"("state":"error"})");
  EXPECT_EQ(stub.count("/chat/completions"), 0u);
  EXPECT_TRUE(app.platform.desktop_.pasted.empty());
}

TEST_F(PipelineTest, FailedAnswerEndsInThePanelNotInTheTake) {
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("Hej Vokari, hvad er pi?"));
  // A 404 from the chat maps to the message about an unknown model, shown in the panel while the
  // take itself succeeds.
  stub.reply("POST", "/chat/completions", {.status = 404, .body = "model missing"});
  auto r = recorder::process_recording(app.app, tone(), 16000, 0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  app.settle();
  const json ask = app.state().ask_state.get();
  EXPECT_EQ(ask["state"], "error");
  EXPECT_EQ(ask["error"],
            "OpenAI kender ikke den valgte model (Vokari AI). Den er måske ikke tilgængelig på "
            "din konto — vælg en anden under Privatliv & model.");
  const auto chats = to("/chat/completions");
  ASSERT_EQ(chats.size(), 1u);
  // The question sent is what follows the wake phrase and its comma.
  EXPECT_EQ(json::parse(chats[0].body)["messages"][1]["content"], "hvad er pi?");
}

TEST_F(PipelineTest, TakeWithoutKeyOrWithFailedTranscription) {
  stub.reply("POST", "/audio/transcriptions", {.status = 500, .body = "x"});
  auto r = recorder::process_recording(app.app, tone(), 16000, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "transskription fejlede (500 Internal Server Error): x");
  app.settle();
  // A failed transcription writes no usage row, even after settle().
  EXPECT_TRUE(usage().empty());

  exec("DELETE FROM app_secret");
  // Without a key the take fails before any request, so the stub's transcription count stays at
  // the first call's 1.
  r = recorder::process_recording(app.app, tone(), 16000, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Ingen API-nøgle gemt. Tilføj din OpenAI-nøgle i Vokari.");
  EXPECT_EQ(stub.count("/audio/transcriptions"), 1u);
}

}  // namespace
}  // namespace vokari::test
