// Opening the database: folder, file, schema, migrations, defaults, built-in
// modes, permissions.

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include "db/db.h"
#include "state/app.h"
#include "vokari/build_config.h"

namespace vokari::db {

namespace {

constexpr std::string_view kFileName = "vokari.sqlite";

// Settings of the connection, not of the file: they take no lock on a
// database already in write-ahead logging, and WAL cannot be switched on
// inside a transaction.
constexpr std::string_view kConnectionSettings = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA secure_delete = ON;
)sql";

struct Table {
  std::string_view name;
  std::string_view create;
};

// Tables are only ever created, `settings` first: the migrations run on it
// before the others are made.
constexpr std::array<Table, 8> kTables{{
    {"settings", R"sql(CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))sql"},
    {"usage", R"sql(CREATE TABLE IF NOT EXISTS usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  request_type TEXT NOT NULL,
  tokens INTEGER NOT NULL DEFAULT 0,
  cost_dkk REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))
))sql"},
    {"history", R"sql(CREATE TABLE IF NOT EXISTS history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  raw_text TEXT NOT NULL,
  processed_text TEXT NOT NULL,
  mode_id INTEGER,
  audio_path TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))
))sql"},
    {"app_secret", R"sql(CREATE TABLE IF NOT EXISTS app_secret (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
))sql"},
    {"modes", R"sql(CREATE TABLE IF NOT EXISTS modes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  system_prompt TEXT NOT NULL,
  is_builtin INTEGER NOT NULL DEFAULT 0,
  voice_model TEXT NOT NULL DEFAULT '',
  llm_model TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))
))sql"},
    {"vocab", R"sql(CREATE TABLE IF NOT EXISTS vocab (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  term TEXT NOT NULL DEFAULT '',
  replacement TEXT NOT NULL
))sql"},
    {"snippets", R"sql(CREATE TABLE IF NOT EXISTS snippets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  trigger TEXT NOT NULL,
  expansion TEXT NOT NULL
))sql"},
    {"reminders", R"sql(CREATE TABLE IF NOT EXISTS reminders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  remind_at TEXT NOT NULL,
  notified INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))
))sql"},
}};

constexpr std::string_view kIndexName = "idx_reminders_due";
constexpr std::string_view kCreateIndex =
    "CREATE INDEX IF NOT EXISTS idx_reminders_due ON reminders (notified, remind_at)";

// A stored value that still equals an old default. They run in this order, so
// "whisper-1" ends as "gpt-transcribe" in one start.
struct Migration {
  std::string_view key;
  std::string_view old_value;
  std::string_view new_value;
};

constexpr std::array<Migration, 4> kMigrations{{
    {"clean_model", "gpt-4o-mini", "gpt-4.1-mini"},
    {"transcribe_model", "whisper-1", "gpt-4o-transcribe"},
    {"transcribe_model", "gpt-4o-transcribe", "gpt-transcribe"},
    {"price_transcribe_per_min_usd", "0.006", "0.0045"},
}};

struct Setting {
  std::string_view key;
  std::string_view value;
};

constexpr std::array<Setting, 16> kDefaultSettings{{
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
}};

struct BuiltinMode {
  std::string_view name;
  std::string_view description;
  std::string_view system_prompt;
};

// Lines 6 and 7 of the first prompt hold a literal backslash-n pair, not line
// breaks: the model is told which characters to write.
constexpr std::string_view kDiktering =
    "Du renser rå tale-til-tekst (typisk dansk, nogle gange engelsk). Din ENESTE opgave er at "
    "gøre teksten læsbar — ikke at omskrive den.\n"
    "\n"
    "TILLADT: tilføj tegnsætning (komma, punktum, spørgsmålstegn, udråbstegn) og korrekte "
    "store/små bogstaver ved sætningsstart og på egennavne; ret åbenlyse stave- og "
    "genkendelsesfejl; fjern rene fyldlyde (øh, øhm) og utilsigtede ord-gentagelser.\n"
    "\n"
    "AFSNIT OG LINJESKIFT (vigtigt for læsbarhed): Indsæt linjeskift så teksten får naturlig "
    "struktur, som i en velskrevet besked.\n"
    "- Indledes teksten med en hilsen (fx 'Hej Sebastian', 'Kære Anne', 'Hej'), SKAL hilsenen "
    "stå på sin egen linje efterfulgt af en tom linje (\\n\\n) inden brødteksten.\n"
    "- Bryd brødteksten i afsnit med en tom linje (\\n\\n) ved tydelige emne-skift.\n"
    "- Står der en afslutningshilsen ('Med venlig hilsen', 'Bedste hilsner', 'Mvh'), sæt den på "
    "sin egen linje med en tom linje inden.\n"
    "- Bevar altid linjeskift der allerede er i inputtet.\n"
    "\n"
    "FORBUDT: at forkorte, opsummere, omformulere eller udelade noget brugeren sagde; at ændre "
    "betydning, tone eller sætningstype — et spørgsmål forbliver et spørgsmål, et forbehold "
    "forbliver et forbehold, og en usikker udtalelse må ALDRIG laves om til en påstand; at "
    "tilføje indhold, kommentarer eller forklaringer.\n"
    "\n"
    "Bevar alle ord, tal, navne — og brugerens ordvalg, talesprog og dialekt; 'forbedr' eller "
    "pynt ALDRIG på sproget. Er du i tvivl, så behold brugerens formulering ordret. Svar KUN med "
    "den rensede tekst.";

constexpr std::string_view kVibeCode =
    "Du modtager rå tale fra en udvikler (dansk eller engelsk), der beskriver en opgave til en "
    "kodningsagent. Omskriv til en klar, præcis prompt på engelsk: bevar tekniske termer, "
    "filnavne, kommandoer og kode-ord ordret; fjern fyldord og gentagelser; brug korte afsnit "
    "eller punktopstilling hvor det øger klarheden. Tilføj IKKE nye krav eller antagelser. Svar "
    "KUN med prompten.";

constexpr std::string_view kProfessionel =
    "Du modtager rå tale-til-tekst på dansk. Omskriv til formelt, professionelt "
    "forretningssprog: høflig og klar tone, korrekt tegnsætning, hele sætninger. Bevar "
    "betydningen og alle konkrete oplysninger præcist; fjern fyldord og talesprogsudtryk. "
    "Tilføj IKKE nye informationer. Svar KUN med den omskrevne tekst.";

constexpr std::string_view kPrompt =
    "Du modtager rå tale-til-tekst, hvor brugeren beskriver en opgave eller et ønske til en "
    "AI-assistent. Omskriv det til én klar, struktureret prompt, der er klar til at indsætte i "
    "fx ChatGPT eller Claude.\n"
    "\n"
    "Strukturér prompten sådan (udelad sektioner uden indhold):\n"
    "Opgave: én præcis sætning om hvad AI'en skal gøre.\n"
    "Kontekst: den relevante baggrund brugeren nævnte.\n"
    "Krav: punktliste med alle konkrete krav, ønsker og begrænsninger.\n"
    "Output: ønsket format, længde, sprog og tone.\n"
    "\n"
    "Regler: Bevar ALLE konkrete detaljer (navne, tal, eksempler, citater). Gør implicitte "
    "ønsker eksplicitte, men OPFIND IKKE nye krav eller antagelser. Fjern fyldord, gentagelser "
    "og sidespring. Skriv prompten på samme sprog som brugeren talte. Svar KUN med den færdige "
    "prompt — ingen forklaringer før eller efter.";

constexpr std::array<BuiltinMode, 4> kBuiltinModes{{
    {"Diktering", "Renser din tale: tegnsætning og fyldord — dine ord bevares.", kDiktering},
    {"Vibe Code", "Tale → præcis engelsk prompt til kodningsagenter.", kVibeCode},
    {"Professionel", "Omskriver til klart, formelt forretningssprog.", kProfessionel},
    {"Prompt", "Tal frit — få en struktureret, klar-til-brug AI-prompt.", kPrompt},
}};

// Answers the first column of a one-row query as a count.
Result<int64_t> count(Connection& c, std::string_view sql, std::initializer_list<Value> params) {
  auto row = c.first_row(sql, params);
  if (!row) return fail(row.error());
  if (!*row) return 0;
  return (*row)->integer(0);
}

// Whether the file already holds everything the start's statements would
// leave in it, read without any write lock: each of them would change nothing.
Result<bool> holds_everything(Connection& c) {
  // Names of tables and indexes match in any case, as CREATE ... IF NOT
  // EXISTS matches them.
  for (const auto& t : kTables) {
    auto n = count(c,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table', 'view') "
                   "AND name = ?1 COLLATE NOCASE",
                   {t.name});
    if (!n) return fail(n.error());
    if (*n == 0) return false;
  }
  auto index = count(
      c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?1 COLLATE NOCASE",
      {kIndexName});
  if (!index) return fail(index.error());
  if (*index == 0) return false;

  for (const auto& m : kMigrations) {
    auto n = count(c, "SELECT COUNT(*) FROM settings WHERE key = ?1 AND value = ?2",
                   {m.key, m.old_value});
    if (!n) return fail(n.error());
    if (*n != 0) return false;
  }
  for (const auto& s : kDefaultSettings) {
    auto n = count(c, "SELECT COUNT(*) FROM settings WHERE key = ?1", {s.key});
    if (!n) return fail(n.error());
    if (*n == 0) return false;
  }
  for (const auto& m : kBuiltinModes) {
    auto rows = count(c, "SELECT COUNT(*) FROM modes WHERE name = ?1 AND is_builtin = 1", {m.name});
    if (!rows) return fail(rows.error());
    auto stale = count(c,
                       "SELECT COUNT(*) FROM modes WHERE name = ?1 AND is_builtin = 1 "
                       "AND NOT (description IS ?2 AND system_prompt IS ?3)",
                       {m.name, m.description, m.system_prompt});
    if (!stale) return fail(stale.error());
    if (*rows == 0 || *stale != 0) return false;
  }
  return true;
}

Result<void> create_tables_and_migrate(Connection& c) {
  auto created = [&c](const Table& t) { return c.exec_batch(t.create); };
  if (auto r = created(kTables.front()); !r) return r;
  for (const auto& m : kMigrations) {
    auto r = c.execute("UPDATE settings SET value = ?3 WHERE key = ?1 AND value = ?2",
                       {m.key, m.old_value, m.new_value});
    if (!r) return fail(r.error());
  }
  for (size_t i = 1; i < kTables.size(); ++i) {
    if (auto r = created(kTables[i]); !r) return r;
  }
  return c.exec_batch(kCreateIndex);
}

Result<void> insert_default_settings(Connection& c) {
  for (const auto& s : kDefaultSettings) {
    auto r = c.execute("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)",
                       {s.key, s.value});
    if (!r) return fail(r.error());
  }
  return {};
}

Result<void> refresh_builtin_modes(Connection& c) {
  for (const auto& m : kBuiltinModes) {
    auto rows = count(c, "SELECT COUNT(*) FROM modes WHERE name = ?1 AND is_builtin = 1", {m.name});
    if (!rows) return fail(rows.error());
    Result<int> r;
    if (*rows != 0) {
      r = c.execute(
          "UPDATE modes SET description = ?2, system_prompt = ?3 WHERE name = ?1 AND is_builtin = 1",
          {m.name, m.description, m.system_prompt});
    } else {
      r = c.execute(
          "INSERT INTO modes (name, description, system_prompt, is_builtin) "
          "VALUES (?1, ?2, ?3, 1)",
          {m.name, m.description, m.system_prompt});
    }
    if (!r) return fail(r.error());
  }
  return {};
}

// The schema, the migrations, the defaults and the built-in modes, in one
// transaction: another program that keeps writing lets go of the file's lock
// only for moments, and each transaction must catch one of them.
Result<void> write_everything(Connection& c) {
  c.retry_locks_eagerly(true);
  auto begun = c.exec_batch("BEGIN IMMEDIATE");
  c.retry_locks_eagerly(false);
  if (!begun) return begun;
  auto written = [&c]() -> Result<void> {
    if (auto r = create_tables_and_migrate(c); !r) return r;
    if (auto r = insert_default_settings(c); !r) return r;
    return refresh_builtin_modes(c);
  }();
  if (!written) {
    (void)c.exec_batch("ROLLBACK");
    return written;
  }
  return c.exec_batch("COMMIT");
}

// A start whose file already holds it all writes nothing, so that it never
// waits behind another program's writes: in write-ahead logging a read
// does not wait for a writer.
Result<void> apply_schema_and_seed(Connection& c) {
  if (auto r = c.exec_batch(kConnectionSettings); !r) return r;
  // One snapshot for all the checks. A check that fails leaves it to the
  // statements themselves, which then say what is wrong.
  bool holds = false;
  if (c.exec_batch("BEGIN")) {
    holds = holds_everything(c).value_or(false);
    (void)c.exec_batch("COMMIT");
  }
  // A file the program cannot write fails the start as the first write would.
  if (holds && !c.read_only()) return {};
  return write_everything(c);
}

void tighten_permissions(const std::filesystem::path& folder) {
  // Best effort: a missing -wal or -shm file, or a file system without modes,
  // must not stop the program from starting.
  (void)::chmod(folder.c_str(), 0700);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = folder / (std::string(kFileName) + suffix);
    (void)::chmod(file.c_str(), 0600);
  }
}

}  // namespace

Result<Connection> open(App& app) {
  auto folder = app.shell().app_data_dir();
  if (!folder) return fail(folder.error().context("kunne ikke finde app-data-mappe"));
  return open_in(*folder);
}

Result<Connection> open_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec) {
    // create_directories answers no error for an existing non-folder.
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) {
    return fail(Error(folder.string() + ": " + ec.message()).context("kunne ikke oprette app-data-mappe"));
  }

  auto conn = Connection::open(folder / kFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                       SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(conn.error());
  if (auto r = apply_schema_and_seed(*conn); !r) return fail(r.error());
  tighten_permissions(folder);
  return conn;
}

}  // namespace vokari::db
