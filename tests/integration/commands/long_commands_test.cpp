#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "db/db.h"
#include "db/secret.h"
#include "fixture.h"

namespace vokari::test {
namespace {

namespace fs = std::filesystem;

// Runs a step once, on the thread that just read a row with `sql`, right
// after that statement ends: every connection opened from now on reports the
// ends of its statements here.
class AfterStatement {
 public:
  AfterStatement() {
    static const bool registered = [] {
      return sqlite3_auto_extension(reinterpret_cast<void (*)()>(+[](sqlite3* db, char**,
                                                                      const sqlite3_api_routines*) {
               sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &AfterStatement::ended, nullptr);
               return SQLITE_OK;
             })) == SQLITE_OK;
    }();
    EXPECT_TRUE(registered);
  }
  ~AfterStatement() { armed().store(nullptr); }

  void arm(std::string sql, std::function<void()> step) {
    sql_ = std::move(sql);
    step_ = std::move(step);
    armed().store(this);
  }

 private:
  static std::atomic<AfterStatement*>& armed() {
    static std::atomic<AfterStatement*> a{nullptr};
    return a;
  }
  static int ended(unsigned, void*, void* stmt, void*) {
    AfterStatement* hook = armed().load();
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (hook == nullptr || sql == nullptr || hook->sql_ != sql) return 0;
    if (armed().compare_exchange_strong(hook, nullptr)) hook->step_();
    return 0;
  }

  std::string sql_;
  std::function<void()> step_;
};

// Before the app: its connection is to report the ends of its statements.
class LongCommands : public AfterStatement, public CommandsTest {
 protected:
  LongCommands() : stub(stub_server.emplace()) { t.set_setting("base_url", stub.base_url()); }

  std::optional<std::string> stored_key() {
    auto db = t.state().db.lock();
    return secret::get_key(*db);
  }

  // The id of a new history row with that raw text, cleaned earlier as "gammel".
  int64_t stored_history(const std::string& raw) {
    auto db = t.state().db.lock();
    EXPECT_TRUE(db::insert_history(*db, raw, "gammel", 1).has_value());
    return db->last_insert_rowid();
  }

  fs::path file(const std::string& name, uintmax_t size) {
    const fs::path p = t.dir.path() / name;
    { std::ofstream(p, std::ios::binary) << std::string(std::min<uintmax_t>(size, 64), 'a'); }
    fs::resize_file(p, size);
    return p;
  }

  StubServer& stub;
};

TEST_F(LongCommands, ConnectApiKeyMapsTheCheckToAVerifyError) {
  struct Case {
    StubReply reply;
    std::string error;  // empty: accepted
  };
  const std::string invalid =
      R"({"kind":"invalid","message":"Nøglen ser ugyldig ud. Tjek at du kopierede hele nøglen (starter med sk-)."})";
  const std::string quota =
      R"({"kind":"quota","message":"Nøglen virker, men kontoen mangler saldo. Tilføj credits hos OpenAI under Billing."})";
  const Case cases[] = {
      {{.status = 401, .body = R"({"error":{"code":"insufficient_quota"}})"}, invalid},
      {{.status = 429, .body = "{}"}, quota},
      {{.status = 403, .body = R"({"error":{"code":"insufficient_quota"}})"}, quota},
      {{.status = 500, .body = "oops"},
       R"({"kind":"http","message":"Uventet svar fra OpenAI (HTTP 500). Prøv igen om lidt."})"},
      {{.status = 200, .body = R"({"data":[]})"}, ""},
  };
  t.set_key("sk-old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    stub.reply("GET", "/models", c.reply);
    auto r = call("connect_api_key", {{"key", "  sk-new\t"}});
    ASSERT_TRUE(r.answer.has_value());
    if (c.error.empty()) {
      EXPECT_EQ(r.answer->json, "null");
      EXPECT_EQ(stored_key(), "sk-new");
    } else {
      EXPECT_FALSE(r.answer->ok);
      EXPECT_EQ(r.answer->json, c.error);
      EXPECT_EQ(stored_key(), "sk-old");  // a failed check keeps the stored key
    }
  }
  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests.back().authorization, "Bearer sk-new");
}

TEST_F(LongCommands, ConnectApiKeyReportsAnUnreachableService) {
  t.set_setting("base_url", refused_base_url());
  auto r = call("connect_api_key", {{"key", "sk-x"}});
  ASSERT_FALSE(r.ok());
  auto e = r.answer->value();
  EXPECT_EQ(e["kind"], "network");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with(
      "Kunne ikke nå OpenAI — tjek din internetforbindelse. ("))
      << e["message"];
  EXPECT_FALSE(stored_key().has_value());
}

TEST_F(LongCommands, AKeyThatCannotBeStoredAfterTheCheckIsAnUnknownError) {
  stub.reply("GET", "/models", {.status = 200, .body = "{}"});
  {
    auto db = t.state().db.lock();
    ASSERT_TRUE(db->exec_batch("DROP TABLE app_secret;").has_value());
  }
  auto r = call("connect_api_key", {{"key", "sk-ok"}});
  ASSERT_FALSE(r.ok());
  auto e = r.answer->value();
  EXPECT_EQ(e["kind"], "unknown");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("Kunne ikke gemme nøglen: ")) << e;
}

TEST_F(LongCommands, ABlankKeyIsRefusedWithoutARequest) {
  for (const std::string key : {"", "  ", "\n\t"}) {
    auto r = call("connect_api_key", {{"key", key}});
    EXPECT_EQ(r.answer->json, R"({"kind":"invalid","message":"Indtast din API-nøgle først."})");
  }
  EXPECT_EQ(stub.requests().size(), 0u);
}

TEST(UploadMeta, NamesAndTypesByTheLastExtension) {
  struct Case {
    std::string path, name, mime;
  };
  const Case cases[] = {
      {"/x/a.mp3", "audio.mp3", "audio/mpeg"},     {"/x/A.MP3", "audio.mp3", "audio/mpeg"},
      {"/x/a.m4a", "audio.m4a", "audio/mp4"},      {"/x/a.mp4", "audio.mp4", "video/mp4"},
      {"/x/a.wav", "audio.wav", "audio/wav"},      {"/x/a.ogg", "audio.ogg", "audio/ogg"},
      {"/x/a.oga", "audio.ogg", "audio/ogg"},      {"/x/a.FLAC", "audio.flac", "audio/flac"},
      {"/x/a.webm", "audio.webm", "audio/webm"},   {"/x/a.mpeg", "audio.mpeg", "audio/mpeg"},
      {"/x/a.mpga", "audio.mpeg", "audio/mpeg"},   {"/x/a.txt", "audio.m4a", "audio/mp4"},
      {"/x/wav", "audio.m4a", "audio/mp4"},        {"/x.mp3/optagelse", "audio.m4a", "audio/mp4"},
      {"/x/a.tar.wav", "audio.wav", "audio/wav"},  {"mp3", "audio.mp3", "audio/mpeg"},
      {"/x/a.", "audio.m4a", "audio/mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::upload_meta(c.path), std::make_pair(c.name, c.mime)) << c.path;
  }
}

TEST_F(LongCommands, TranscribeFileRefusesWhatIsNotAnUploadableFile) {
  fs::create_directories(t.dir.path() / "mappe");
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {(t.dir.path() / "mappe").string(), "Vælg en almindelig lyd- eller videofil."},
      {file("tom.mp3", 0).string(), "Filen er tom."},
      {file("stor.mp3", 26214401).string(),
       "Filen er over 25 MB (OpenAIs grænse). Brug en kortere/komprimeret optagelse."},
      {(t.dir.path() / "findes-ikke.mp3").string(),
       "Kunne ikke læse filen: No such file or directory"},
      {"", "Kunne ikke læse filen: No such file or directory"},
  };
  t.set_key("sk-test");
  for (const auto& c : cases) EXPECT_EQ(call("transcribe_file", {{"path", c.path}}).error(), c.error) << c.path;
  EXPECT_EQ(stub.requests().size(), 0u);
}

TEST_F(LongCommands, TranscribeFileUploadsUnderAGenericNameAndAnswersBothTexts) {
  t.set_key("sk-test");
  t.set_setting("clean_enabled", "false");
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hej fra filen"));
  const fs::path target = file("Mit Møde.MP3", 26214400);  // exactly the limit
  const fs::path link = t.dir.path() / "link.ogg";
  fs::create_symlink(target, link);

  auto r = call("transcribe_file", {{"path", target.string()}});
  EXPECT_EQ(r.answer->json, R"({"raw":"hej fra filen","cleaned":"hej fra filen"})");
  auto via_link = call("transcribe_file", {{"path", link.string()}});
  EXPECT_TRUE(via_link.ok());

  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& req : requests) {
    for (const auto& part : req.parts) {
      if (!part.filename.empty()) files.emplace_back(part.filename, part.content_type);
    }
  }
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                       {"audio.mp3", "audio/mpeg"}, {"audio.ogg", "audio/ogg"}}));
  t.settle();
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM history"), 2);
}

// The file dialog answers a URI, which carries a name that is not UTF-8
// (made on another system, in Latin-1) through the page unchanged: the file
// read is the one chosen, not a namesake whose byte became U+FFFD.
TEST_F(LongCommands, TranscribeFileReadsTheFileThatTheDialogsUriNames) {
  t.set_key("sk-test");
  t.set_setting("clean_enabled", "false");
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hej"));
  const fs::path chosen = t.dir.path() / "m\xf8" "de 100%.WAV";
  { std::ofstream(chosen, std::ios::binary) << "the chosen one"; }
  { std::ofstream(t.dir.path() / "m\xef\xbf\xbd" "de 100%.WAV", std::ios::binary) << "namesake"; }

  auto r = call("transcribe_file",
                {{"path", "file://" + t.dir.path().string() + "/m%F8de%20100%25.WAV"}});
  ASSERT_TRUE(r.ok()) << r.answer->json;
  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& part : requests[0].parts) {
    if (!part.filename.empty()) files.emplace_back(part.filename, part.data);
  }
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"audio.wav", "the chosen one"}}));
}

constexpr uintmax_t kUploadLimit = 26214400;
constexpr char kTooBig[] =
    "Filen er over 25 MB (OpenAIs grænse). Brug en kortere/komprimeret optagelse.";

// This process's descriptor open on `file`, as /proc/self/fd shows it; -1
// for none.
int descriptor_open_on(const fs::path& file) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == file) return std::stoi(entry.path().filename());
  }
  return -1;
}

size_t largest_upload(StubServer& stub) {
  size_t largest = 0;
  for (const auto& req : stub.requests()) {
    for (const auto& part : req.parts) largest = std::max(largest, part.data.size());
  }
  return largest;
}

// A file still being written when the job reads it: it was within the limit
// when the job opened it and is then written on. The job reads no more than
// the limit allows, and a program started meanwhile would not inherit the
// descriptor of the user's file.
TEST_F(LongCommands, TranscribeFileReadsNoMoreThanTheLimitOfAFileThatGrows) {
  t.set_key("sk-test");
  t.set_setting("clean_enabled", "false");
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hej"));
  bool seen = false;
  // The watcher must see the job's descriptor while it reads; a loaded
  // machine may hide it once or twice.
  for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
    const fs::path path = file("optagelse.wav", kUploadLimit);  // accepted as it stands
    std::atomic<bool> answered{false};
    int flags = -1;
    std::thread watcher([&] {
      int fd = -1;
      while (!answered.load() && (fd = descriptor_open_on(path)) < 0) {
      }
      if (fd < 0) return;
      flags = ::fcntl(fd, F_GETFD);
      if (descriptor_open_on(path) != fd) return;  // closed and reused meanwhile
      seen = true;
      std::ofstream grow(path, std::ios::binary | std::ios::app);
      const std::string chunk(64 * 1024, 'b');
      for (int i = 0; i < 128 && !answered.load(); ++i) grow.write(chunk.data(), chunk.size()).flush();
    });
    auto r = call("transcribe_file", {{"path", path.string()}});
    answered = true;
    watcher.join();
    ASSERT_TRUE(r.answer.has_value());
    if (!seen) continue;
    EXPECT_NE(flags & FD_CLOEXEC, 0) << "the descriptor of the user's file is inherited";
    // Read before it grew, or refused once it had.
    if (!r.ok()) {
      EXPECT_EQ(r.error(), kTooBig);
    }
  }
  EXPECT_TRUE(seen) << "the job's descriptor was never seen";
  EXPECT_LE(largest_upload(stub), kUploadLimit);
}

// Another program puts a FIFO where the chosen file was, and back, again and
// again: whatever the job finds there, it answers and never waits for a
// writer of the FIFO.
TEST_F(LongCommands, TranscribeFileNeverWaitsOnAFifoPutInTheFilesPlace) {
  t.set_key("sk-test");
  t.set_setting("clean_enabled", "false");
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hej"));
  const fs::path fifo = t.dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path regular = file("kort.wav", 1000);
  const fs::path path = t.dir.path() / "valgt.wav";
  const fs::path staged = t.dir.path() / "staged";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      for (const fs::path& from : {fifo, regular}) {
        (void)::link(from.c_str(), staged.c_str());
        (void)::rename(staged.c_str(), path.c_str());
      }
    }
  });
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    auto r = call("transcribe_file", {{"path", path.string()}});
    if (!r.answer) break;
    ++answered;
    if (!r.ok() && r.error() != "Vælg en almindelig lyd- eller videofil.") {
      EXPECT_EQ(r.error(), "Kunne ikke læse filen: No such file or directory");
    }
  }
  stop = true;
  swapper.join();
  // A job that waits is let go, so that the test can end.
  fd::Owned writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  EXPECT_EQ(answered, 40) << "a job waits for a writer of the FIFO";
}

TEST_F(LongCommands, TwoTranscriptionsAtOnceEachGetTheirAnswer) {
  t.set_key("sk-test");
  t.set_setting("clean_enabled", "false");
  stub.reply("POST", "/audio/transcriptions",
             {.body = R"({"text":"en"})", .delay = std::chrono::milliseconds(200)});
  const fs::path f = file("a.wav", 1000);
  std::vector<CallResult> calls;
  std::vector<std::shared_ptr<FakeReply>> replies;
  t.on_main([&] {
    for (int i = 0; i < 2; ++i) {
      auto reply = std::make_shared<FakeReply>();
      replies.push_back(reply);
      ASSERT_TRUE(run::invoke_handler(
          t.app, platform::Invocation{"transcribe_file", {{"path", f.string()}}, "main", reply}));
      // The dispatch returns before the job is done.
      EXPECT_FALSE(reply->answer().has_value());
    }
  });
  for (auto& reply : replies) {
    auto answer = reply->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->json, R"({"raw":"en","cleaned":"en"})");
    EXPECT_EQ(reply->answers(), 1);
  }
  EXPECT_EQ(stub.count("/audio/transcriptions"), 2u);
}

TEST_F(LongCommands, TranscribeFileWithoutAKeyAnswersThePipelineText) {
  auto r = call("transcribe_file", {{"path", file("a.m4a", 10).string()}});
  EXPECT_EQ(r.error(), "Ingen API-nøgle gemt. Tilføj din OpenAI-nøgle i Vokari.");
}

TEST_F(LongCommands, ReprocessHistoryCleansAStoredTranscriptAgain) {
  t.set_key("sk-test");
  stub.reply("POST", "/chat/completions", StubServer::chat("Renset tekst."));
  const int64_t id = stored_history("renset tekst");
  EXPECT_EQ(call("reprocess_history", {{"id", id}, {"modeId", 2}}).value(), "Renset tekst.");
  EXPECT_EQ(call("reprocess_history", {{"id", id + 100}, {"modeId", 2}}).error(),
            "kunne ikke finde optagelsen");
  EXPECT_EQ(call("reprocess_history", {{"id", id}, {"modeId", 999}}).error(), "ukendt tilstand");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM history"), 2);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM history WHERE processed_text = 'gammel'"), 1);
}

// "Ryd historik" committed just after the row's text was read: the text the
// user cleared must not come back as the re-cleaned row.
TEST_F(LongCommands, ReprocessHistoryStoresNothingOfARowClearedAfterItWasRead) {
  t.set_key("sk-test");
  stub.reply("POST", "/chat/completions", StubServer::chat("Hemmelig tekst."));
  const int64_t id = stored_history("hemmelig tekst");
  // As the command does, from another connection, since the reader holds the
  // program's: the rows go and the clear is counted.
  const fs::path file = *t.platform.shell_.data_dir / "vokari.sqlite";
  arm("SELECT raw_text FROM history WHERE id = ?1", [&] {
    auto other = db::Connection::open(file, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other.has_value()) << other.error().message();
    ASSERT_TRUE(db::clear_history(*other).has_value());
    ++t.state().history_clears;
  });

  auto r = call("reprocess_history", {{"id", id}, {"modeId", 2}});
  EXPECT_EQ(r.value(), "Hemmelig tekst.");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM history"), 0);
}

}  // namespace
}  // namespace vokari::test
