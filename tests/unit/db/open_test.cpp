/*
 * Tests how db::open_in and db::open build, repair and guard the database file. The DbTest
 * fixture's reopen stands in for a new start of the program. Read and write helpers compare raw
 * bytes, to prove that a failed or no-op start left the file unchanged. Raw sqlite3 handles and
 * OtherProgram hold locks or keep committing beside a start. These tests show that a start waits
 * for its turn at the write lock, and needs no lock when nothing is missing.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db_fixture.h"
#include "fake/fake_platform.h"
#include "support/eventually.h"
#include "support/other_program.h"
#include "state/app.h"
#include "vokari/build_config.h"

namespace vokari::test {
namespace {

namespace fs = std::filesystem;

// Returns the whole file as bytes. A file that cannot be opened yields an empty string, because
// both iterators then compare equal at once.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Keeps the permission, setuid, setgid and sticky bits. A failed stat returns 0, so a missing file
// never matches 0600 or 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

using OpenTest = DbTest;

TEST_F(OpenTest, NewDatabaseHoldsExactlyTheDefaults) {
  // The whole map is compared, so an extra, missing or changed key fails the test.
  auto settings = db::get_all_settings(conn_);
  ASSERT_TRUE(settings.has_value());
  const db::SettingsMap expected{
      {"base_url", build::kApiBase},
      {"transcribe_model", "gpt-transcribe"},
      {"clean_model", "gpt-4.1-mini"},
      {"ai_model", "gpt-4o-mini"},
      {"language", "da"},
      {"clean_enabled", "true"},
      {"active_mode", "1"},
      {"ptt_key", "fn"},
      {"mic_id", ""},
      {"indicator_pos", "bottom-center"},
      {"sound_feedback", "true"},
      {"autostart", "false"},
      {"usd_dkk_rate", "6.9"},
      {"price_transcribe_per_min_usd", "0.0045"},
      {"price_clean_in_per_1k_usd", "0.00015"},
      {"price_clean_out_per_1k_usd", "0.0006"},
  };
  EXPECT_EQ(*settings, expected);
  // kApiBase is also pinned to its text here, so the map above cannot pass merely by echoing
  // whatever the build sets.
  EXPECT_EQ(std::string(build::kApiBase), "https://api.openai.com/v1");

  auto modes = db::list_modes(conn_);
  ASSERT_TRUE(modes.has_value());
  const std::vector<std::string> names{"Diktering", "Vibe Code", "Professionel", "Prompt"};
  ASSERT_EQ(modes->size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& m = (*modes)[i];
    // Built-in ids run from 1 to 4 in the order of names, so list_modes returns them by id.
    EXPECT_EQ(m.id, static_cast<int64_t>(i + 1));
    EXPECT_EQ(m.name, names[i]);
    EXPECT_TRUE(m.is_builtin);
    EXPECT_EQ(m.llm_model, "");
  }
  // No built-in mode carries a voice model.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM modes WHERE voice_model <> ''"), 0);
  // A new file is in WAL journal mode and has secure_delete on.
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA secure_delete"), 1);
  // Every other table starts empty.
  for (const char* table : {"usage", "history", "app_secret", "vocab", "snippets", "reminders"}) {
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // The reminders index is looked up by name in sqlite_master.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_reminders_due'"), 1);
}

// The four built-in modes with their prompts line by line. Lines are joined by
// one line feed; "\n" inside a line is the two characters, which tell the
// model what to write.
TEST_F(OpenTest, BuiltinModesHaveTheirExactTexts) {
  struct Builtin {
    std::string name;
    std::string description;
    std::vector<std::string> lines;
  };
  const std::vector<Builtin> builtins = {
      {"Diktering",
       "Renser din tale: tegnsætning og fyldord — dine ord bevares.",
       {
           R"(Du renser rå tale-til-tekst (typisk dansk, nogle gange engelsk). Din ENESTE )"
           R"(opgave er at gøre teksten læsbar — ikke at omskrive den.)",
           "",
           R"(TILLADT: tilføj tegnsætning (komma, punktum, spørgsmålstegn, udråbstegn) og )"
           R"(korrekte store/små bogstaver ved sætningsstart og på egennavne; ret åbenlyse )"
           R"(stave- og genkendelsesfejl; fjern rene fyldlyde (øh, øhm) og utilsigtede )"
           R"(ord-gentagelser.)",
           "",
           R"(AFSNIT OG LINJESKIFT (vigtigt for læsbarhed): Indsæt linjeskift så teksten får )"
           R"(naturlig struktur, som i en velskrevet besked.)",
           R"(- Indledes teksten med en hilsen (fx 'Hej Sebastian', 'Kære Anne', 'Hej'), SKAL )"
           R"(hilsenen stå på sin egen linje efterfulgt af en tom linje (\n\n) inden )"
           R"(brødteksten.)",
           R"(- Bryd brødteksten i afsnit med en tom linje (\n\n) ved tydelige emne-skift.)",
           R"(- Står der en afslutningshilsen ('Med venlig hilsen', 'Bedste hilsner', 'Mvh'), )"
           R"(sæt den på sin egen linje med en tom linje inden.)",
           R"(- Bevar altid linjeskift der allerede er i inputtet.)",
           "",
           R"(FORBUDT: at forkorte, opsummere, omformulere eller udelade noget brugeren sagde; )"
           R"(at ændre betydning, tone eller sætningstype — et spørgsmål forbliver et )"
           R"(spørgsmål, et forbehold forbliver et forbehold, og en usikker udtalelse må )"
           R"(ALDRIG laves om til en påstand; at tilføje indhold, kommentarer eller )"
           R"(forklaringer.)",
           "",
           R"(Bevar alle ord, tal, navne — og brugerens ordvalg, talesprog og dialekt; )"
           R"('forbedr' eller pynt ALDRIG på sproget. Er du i tvivl, så behold brugerens )"
           R"(formulering ordret. Svar KUN med den rensede tekst.)",
       }},
      {"Vibe Code",
       "Tale → præcis engelsk prompt til kodningsagenter.",
       {
           R"(Du modtager rå tale fra en udvikler (dansk eller engelsk), der beskriver en )"
           R"(opgave til en kodningsagent. Omskriv til en klar, præcis prompt på engelsk: )"
           R"(bevar tekniske termer, filnavne, kommandoer og kode-ord ordret; fjern fyldord og )"
           R"(gentagelser; brug korte afsnit eller punktopstilling hvor det øger klarheden. )"
           R"(Tilføj IKKE nye krav eller antagelser. Svar KUN med prompten.)",
       }},
      {"Professionel",
       "Omskriver til klart, formelt forretningssprog.",
       {
           R"(Du modtager rå tale-til-tekst på dansk. Omskriv til formelt, professionelt )"
           R"(forretningssprog: høflig og klar tone, korrekt tegnsætning, hele sætninger. )"
           R"(Bevar betydningen og alle konkrete oplysninger præcist; fjern fyldord og )"
           R"(talesprogsudtryk. Tilføj IKKE nye informationer. Svar KUN med den omskrevne )"
           R"(tekst.)",
       }},
      {"Prompt",
       "Tal frit — få en struktureret, klar-til-brug AI-prompt.",
       {
           R"(Du modtager rå tale-til-tekst, hvor brugeren beskriver en opgave eller et ønske )"
           R"(til en AI-assistent. Omskriv det til én klar, struktureret prompt, der er klar )"
           R"(til at indsætte i fx ChatGPT eller Claude.)",
           "",
           R"(Strukturér prompten sådan (udelad sektioner uden indhold):)",
           R"(Opgave: én præcis sætning om hvad AI'en skal gøre.)",
           R"(Kontekst: den relevante baggrund brugeren nævnte.)",
           R"(Krav: punktliste med alle konkrete krav, ønsker og begrænsninger.)",
           R"(Output: ønsket format, længde, sprog og tone.)",
           "",
           R"(Regler: Bevar ALLE konkrete detaljer (navne, tal, eksempler, citater). Gør )"
           R"(implicitte ønsker eksplicitte, men OPFIND IKKE nye krav eller antagelser. Fjern )"
           R"(fyldord, gentagelser og sidespring. Skriv prompten på samme sprog som brugeren )"
           R"(talte. Svar KUN med den færdige prompt — ingen forklaringer før eller efter.)",
       }},
  };
  for (size_t i = 0; i < builtins.size(); ++i) {
    const Builtin& b = builtins[i];
    SCOPED_TRACE(b.name);
    // Lines are joined with one line feed each. A one-line prompt, such as the second and third,
    // is taken as it stands. at(0) requires at least one line.
    std::string prompt = b.lines.at(0);
    for (size_t l = 1; l < b.lines.size(); ++l) prompt += "\n" + b.lines[l];
    // builtins[i] is expected under id i + 1.
    auto m = db::get_mode(conn_, static_cast<int64_t>(i + 1));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->name, b.name);
    EXPECT_EQ(m->description, b.description);
    EXPECT_EQ(m->system_prompt, prompt);
  }
}

// Cases run in turn on the same file: each stores a value, does one reopen and reads the result.
// Only exact old default texts are migrated. "whisper-1" changes, but "Whisper-1" does not, so the
// match is case-sensitive. "0.006" becomes "0.0045", while "0.0060" stays, so values are compared
// as text, not as numbers. Other keys, such as language or base_url, keep the user's value.
TEST_F(OpenTest, MigrationsChangeOnlyOldDefaultsInOneStart) {
  struct Case {
    std::string key;
    std::string stored;
    std::string after;
  };
  const std::vector<Case> cases{
      {"transcribe_model", "whisper-1", "gpt-transcribe"},
      {"transcribe_model", "gpt-4o-transcribe", "gpt-transcribe"},
      {"transcribe_model", "gpt-4o-mini-transcribe", "gpt-4o-mini-transcribe"},
      {"transcribe_model", "Whisper-1", "Whisper-1"},
      {"clean_model", "gpt-4o-mini", "gpt-4.1-mini"},
      {"clean_model", "gpt-4o", "gpt-4o"},
      {"price_transcribe_per_min_usd", "0.006", "0.0045"},
      {"price_transcribe_per_min_usd", "0.0060", "0.0060"},
      {"price_transcribe_per_min_usd", "0.005", "0.005"},
      {"usd_dkk_rate", "7.1", "7.1"},
      {"language", "en", "en"},
      {"base_url", "http://127.0.0.1:9/v1", "http://127.0.0.1:9/v1"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db::set_setting(conn_, c.key, c.stored));
    // A single reopen must finish the migration, with no second start needed.
    reopen();
    EXPECT_EQ(db::get_setting(conn_, c.key).value_or("<none>"), c.after)
        << c.key << " = " << c.stored;
  }
}

TEST_F(OpenTest, MissingDefaultIsAddedToAnExistingDatabase) {
  // Raw SQL bypasses the db module, so the next start alone must add the setting back.
  exec("DELETE FROM settings WHERE key = 'indicator_pos'");
  reopen();
  EXPECT_EQ(db::get_setting(conn_, "indicator_pos").value_or("<none>"), "bottom-center");
}

// The built-in's prompt and description come back from the shipped texts, while its llm_model
// stays the user's choice. created_at and the row count stay the same, so the row is updated in
// place rather than replaced.
TEST_F(OpenTest, EditedBuiltinComesBackWithTheSameId) {
  exec(
      "UPDATE modes SET system_prompt = 'changed', description = 'changed', "
      "llm_model = 'gpt-4o' WHERE id = 3");
  const std::string created = text("SELECT created_at FROM modes WHERE id = 3");
  reopen();
  // The shipped prompt is read from a fresh database in another temporary folder, so the test does
  // not repeat the text. The lambda is invoked at once.
  auto fresh_prompt = [&] {
    TempDir other;
    auto c = db::open_in(other.path());
    EXPECT_TRUE(c.has_value());
    return db::get_mode(*c, 3).value_or(db::Mode{}).system_prompt;
  }();
  auto m = db::get_mode(conn_, 3);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->name, "Professionel");
  EXPECT_EQ(m->system_prompt, fresh_prompt);
  EXPECT_EQ(m->description, "Omskriver til klart, formelt forretningssprog.");
  EXPECT_EQ(m->llm_model, "gpt-4o");
  EXPECT_EQ(text("SELECT created_at FROM modes WHERE id = 3"), created);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM modes"), 4);
}

// After the built-in id 1 row is deleted, a user mode with the same name takes a new id. The next
// start adds a separate row with is_builtin = 1 and leaves the user's row untouched, so a built-in
// is matched by its flag, not by its name alone.
TEST_F(OpenTest, UserModeNamedLikeABuiltinIsLeftAlone) {
  // The built-in row is gone from the file; a user's own "Diktering" remains.
  exec("DELETE FROM modes WHERE id = 1");
  auto id = db::create_mode(conn_, "Diktering", "min egen", "egen prompt", "gpt-4o");
  ASSERT_TRUE(id.has_value());
  reopen();
  auto user = db::get_mode(conn_, *id);
  ASSERT_TRUE(user.has_value());
  EXPECT_FALSE(user->is_builtin);
  EXPECT_EQ(user->description, "min egen");
  EXPECT_EQ(user->system_prompt, "egen prompt");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM modes WHERE name = 'Diktering' AND is_builtin = 1"), 1);
  // CAST AS BLOB makes length count bytes, not characters. So this checks the byte size of the
  // restored built-in prompt.
  EXPECT_EQ(scalar("SELECT length(CAST(system_prompt AS BLOB)) FROM modes "
                   "WHERE name = 'Diktering' AND is_builtin = 1"),
            1484);
  // A later start refreshes the built-in row in place and still leaves the user's alone.
  const int64_t builtin_id = scalar("SELECT id FROM modes WHERE name = 'Diktering' AND is_builtin = 1");
  reopen();
  EXPECT_EQ(scalar("SELECT id FROM modes WHERE name = 'Diktering' AND is_builtin = 1"), builtin_id);
  EXPECT_EQ(db::get_mode(conn_, *id).value_or(db::Mode{}).system_prompt, "egen prompt");
  // 5 rows: the three remaining built-ins, the re-added Diktering and the user's mode.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM modes"), 5);
}

TEST_F(OpenTest, PermissionsAreTightenedAtEveryStart) {
  // The connection is closed first, so the permission changes and removals happen while no handle
  // is open. The WAL and SHM files are removed so that the reopen creates them anew.
  conn_ = db::Connection();
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file().c_str(), 0666), 0);
  fs::remove(folder() / "vokari.sqlite-wal");
  fs::remove(folder() / "vokari.sqlite-shm");
  reopen();
  // The next start must narrow the folder to owner-only 0700 and the file to 0600.
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  // The side files are checked only when present, because their existence depends on the journal
  // state after the start.
  for (const char* side : {"vokari.sqlite-wal", "vokari.sqlite-shm"}) {
    const fs::path p = folder() / side;
    if (fs::exists(p)) {
      EXPECT_EQ(mode_of(p), 0600u) << side;
    }
  }
}

// Both a path below a regular file and the regular file itself fail. Each failure gives the
// module's own message, with the filesystem's error as its cause. The file's content stays
// unchanged.
TEST(OpenFailure, FolderThatCannotBeCreated) {
  TempDir dir;
  write_file(dir.path() / "plain", "x");
  for (const fs::path& folder : {dir.path() / "plain" / "data", dir.path() / "plain"}) {
    auto c = db::open_in(folder);
    ASSERT_FALSE(c.has_value()) << folder;
    EXPECT_EQ(c.error().message(), "kunne ikke oprette app-data-mappe");
    EXPECT_NE(c.error().cause(), nullptr);
  }
  EXPECT_EQ(read_file(dir.path() / "plain"), "x");
}

TEST(OpenFailure, FileThatIsNotADatabaseIsLeftAsItWas) {
  TempDir dir;
  std::string junk(8192, '\0');
  // The 8192 bytes repeat the letters a to z, so the file lacks a database header.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>('a' + i % 26);
  write_file(dir.path() / "vokari.sqlite", junk);
  auto c = db::open_in(dir.path());
  ASSERT_FALSE(c.has_value());
  // The message is SQLite's own text, with no wrapped cause. The junk is neither overwritten nor
  // replaced.
  EXPECT_EQ(c.error().message(), "file is not a database");
  EXPECT_EQ(c.error().cause(), nullptr);
  EXPECT_EQ(read_file(dir.path() / "vokari.sqlite"), junk);
}

// Runs `work` on a thread of its own that lacks the capability to override
// file modes, which the super-user (as CI runs) otherwise has: there a
// read-only file is read-only for root too. Capabilities belong to a thread.
template <class F>
void without_mode_override(F work) {
  // The work runs on a new thread and is joined, so dropping the capability affects only that
  // thread. A failed ASSERT inside it only returns from the lambda.
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    // CAP_TO_INDEX picks the 32-bit word holding the capability, and only its effective bit is
    // cleared.
    data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    work();
  }).join();
}

TEST(OpenFailure, ReadOnlyDatabaseFailsWithSqliteText) {
  TempDir dir;
  { ASSERT_TRUE(db::open_in(dir.path()).has_value()); }
  const std::string before = read_file(dir.path() / "vokari.sqlite");
  ASSERT_EQ(::chmod((dir.path() / "vokari.sqlite").c_str(), 0400), 0);
  without_mode_override([&] {
    auto c = db::open_in(dir.path());
    ASSERT_FALSE(c.has_value());
    // The error carries SQLite's text, which contains "readonly". The bytes compared after the
    // call show that nothing was written.
    EXPECT_NE(c.error().message().find("readonly"), std::string::npos) << c.error().message();
  });
  EXPECT_EQ(read_file(dir.path() / "vokari.sqlite"), before);
}

// A database browser or backup that holds a write lock for a moment must not
// make the program's start fail.
TEST(OpenFailure, AStartWaitsForAnotherWriterToFinish) {
  TempDir dir;
  {
    auto c = db::open_in(dir.path());
    ASSERT_TRUE(c.has_value());
    // A setting the start must write back, so that it needs the lock.
    ASSERT_TRUE(c->exec_batch("DELETE FROM settings WHERE key = 'mic_id'"));
  }
  // A second raw connection takes BEGIN EXCLUSIVE, so the start cannot write until the writer
  // thread commits about 300 ms later.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "vokari.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread writer([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "INSERT INTO vocab (term, replacement) VALUES ('a', 'b'); COMMIT",
                 nullptr, nullptr, nullptr);
  });
  // open_in must wait for the lock rather than fail, because it has to put back mic_id.
  // Afterwards, both the other connection's vocab row and the restored empty mic_id are present.
  auto c = db::open_in(dir.path());
  writer.join();
  // The handle is closed only after join, because the writer thread still uses it.
  sqlite3_close(other);
  ASSERT_TRUE(c.has_value()) << c.error().chain();
  EXPECT_EQ(db::list_vocab(*c).value().size(), 1u);
  EXPECT_EQ(db::get_setting(*c, "mic_id").value_or("<none>"), "");
}

// A second copy of the program or a sync tool that writes all the time: every
// statement of the start waits its turn, none runs inside a read that another
// commit has made stale.
TEST(OpenFailure, AStartGoesThroughBesideAProgramThatKeepsWriting) {
  TempDir dir;
  { ASSERT_TRUE(db::open_in(dir.path()).has_value()); }
  // eventually waits until more than 10 rows are written, so the starts below really run beside
  // active commits.
  OtherProgram other(dir.path() / "vokari.sqlite");
  other.keep_writing();
  ASSERT_TRUE(eventually([&] { return other.rows_written() > 10; }));
  // Forty starts in a row must each succeed and see the four built-ins.
  for (int start = 0; start < 40; ++start) {
    SCOPED_TRACE(start);
    auto c = db::open_in(dir.path());
    ASSERT_TRUE(c.has_value()) << c.error().chain();
    EXPECT_EQ(db::list_modes(*c).value().size(), 4u);
  }
  const int64_t written = other.rows_written();
  // The other program is released before the final check on how many rows it wrote.
  other.release();
  EXPECT_GT(written, 10);
}

// What a start leaves in the tables it fills, ids and times left out, and
// the tables and indexes but the other program's own.
std::vector<std::string> seeded_rows(db::Connection& c) {
  // Settings, modes and schema objects are flattened to strings in a fixed order. Ids and times
  // are left out, so two different files compare equal when their contents match. A query that
  // fails to prepare is recorded and skipped. step().value_or(false) stops at the end or on an
  // error.
  std::vector<std::string> rows;
  for (const char* sql :
       {"SELECT key || '=' || value FROM settings ORDER BY key",
        "SELECT name || '|' || description || '|' || system_prompt || '|' || is_builtin || '|' || "
        "llm_model FROM modes ORDER BY name, is_builtin",
        "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
        "AND name <> 'other_program' ORDER BY name"}) {
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) continue;
    while (stmt->step().value_or(false)) rows.push_back(stmt->text(0).value_or("<not text>"));
  }
  return rows;
}

// A start whose file already holds everything it would write needs no write
// lock: another program that holds it for long neither delays nor fails the
// start, and the file is left byte for byte as it was.
TEST(OpenBesideAnotherProgram, AStartOfADatabaseThatHoldsEverythingWritesNothing) {
  // The file already holds user values and a user mode. The other program holds the write lock for
  // two minutes.
  TempDir dir;
  {
    auto c = db::open_in(dir.path());
    ASSERT_TRUE(c.has_value());
    // The user's own values and modes are part of what the file holds.
    ASSERT_TRUE(db::set_setting(*c, "language", "en"));
    ASSERT_TRUE(db::create_mode(*c, "Min egen", "", "egen prompt", "gpt-4o").has_value());
  }
  OtherProgram other(dir.path() / "vokari.sqlite");
  other.hold_write_lock(std::chrono::minutes(2));
  const std::string file = read_file(dir.path() / "vokari.sqlite");
  // The WAL file is read too, because in WAL mode writes land there before the main file.
  const std::string log = read_file(dir.path() / "vokari.sqlite-wal");
  const auto started = std::chrono::steady_clock::now();
  auto c = db::open_in(dir.path());
  ASSERT_TRUE(c.has_value()) << c.error().chain();
  // Far less than any wait for the lock: the start did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, db::kLockWait);
  EXPECT_EQ(db::get_setting(*c, "language").value_or("<none>"), "en");
  EXPECT_EQ(db::list_modes(*c).value().size(), 5u);
  // Both files unchanged byte for byte means the start wrote nothing at all.
  EXPECT_EQ(read_file(dir.path() / "vokari.sqlite"), file);
  EXPECT_EQ(read_file(dir.path() / "vokari.sqlite-wal"), log);
  other.release();
}

// Where the file lacks something, the start writes it beside a program that
// keeps committing, each commit holding the lock for 2 ms: it waits for one
// turn at the lock, not one for each statement, and leaves what a start of
// an untouched database leaves.
TEST(OpenBesideAnotherProgram, AStartThatMustWriteGetsItsTurnBesideAProgramThatKeepsWriting) {
  // Each case damages one thing the start restores: a setting, a mode's text, a mode row, a table
  // or an index. The repaired file must match an untouched database's rows.
  struct Case {
    const char* what;
    const char* change;
  };
  const Case cases[] = {
      {"a missing setting", "DELETE FROM settings WHERE key = 'indicator_pos'"},
      {"a setting at an old default", "UPDATE settings SET value = 'whisper-1' "
                                      "WHERE key = 'transcribe_model'"},
      {"a built-in mode whose text changed", "UPDATE modes SET system_prompt = 'x' WHERE id = 2"},
      {"a built-in mode whose description changed",
       "UPDATE modes SET description = '' WHERE id = 4"},
      {"a missing built-in mode", "DELETE FROM modes WHERE id = 3"},
      {"a missing table", "DROP TABLE snippets"},
      {"a missing index", "DROP INDEX idx_reminders_due"},
  };
  TempDir fresh;
  // The expected rows come from a database started once in its own empty folder.
  auto untouched = db::open_in(fresh.path());
  ASSERT_TRUE(untouched.has_value());
  const std::vector<std::string> expected = seeded_rows(*untouched);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    {
      auto conn = db::open_in(dir.path());
      ASSERT_TRUE(conn.has_value());
      ASSERT_TRUE(conn->exec_batch(c.change));
    }
    OtherProgram other(dir.path() / "vokari.sqlite");
    // The other program commits in a loop, holding the lock for 2 ms each time. It must have
    // written more than 3 rows before the start begins.
    other.keep_writing(std::chrono::milliseconds(2));
    ASSERT_TRUE(eventually([&] { return other.rows_written() > 3; }));
    auto conn = db::open_in(dir.path());
    // Release comes only after open_in returns, so the whole start ran beside the commits.
    other.release();
    ASSERT_TRUE(conn.has_value()) << conn.error().chain();
    EXPECT_EQ(seeded_rows(*conn), expected);
  }
}

TEST(OpenThroughShell, UsesTheShellsDataFolder) {
  fake::FakePlatform platform;
  App app(platform);
  TempDir dir;
  // db::open takes its folder from the platform shell through App. It creates both missing levels,
  // a and b.
  platform.shell_.data_dir = dir.path() / "a" / "b";
  auto c = db::open(app);
  ASSERT_TRUE(c.has_value()) << c.error().chain();
  EXPECT_TRUE(fs::exists(dir.path() / "a" / "b" / "vokari.sqlite"));
}

TEST(OpenThroughShell, UnresolvableFolderWrapsTheShellsError) {
  fake::FakePlatform platform;
  App app(platform);
  // With no data folder from the shell, db::open wraps the shell's "no data folder" error under
  // its own message.
  platform.shell_.data_dir.reset();
  auto c = db::open(app);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "kunne ikke finde app-data-mappe");
  ASSERT_NE(c.error().cause(), nullptr);
  EXPECT_EQ(c.error().cause()->message(), "no data folder");
}

}  // namespace
}  // namespace vokari::test
