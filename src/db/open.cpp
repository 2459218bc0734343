// Opening the database: folder, file, schema, migrations, defaults, built-in
// modes, permissions.

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "db/db.h"
#include "state/app.h"
#include "vokari/build_config.h"

namespace vokari::db {

namespace {

constexpr std::string_view kFileName = "vokari.sqlite";

// Tables are only ever created; the migrations change a stored value only
// where it still equals an old default, in this order, so "whisper-1" ends as
// "gpt-transcribe" in one start.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA secure_delete = ON;
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
UPDATE settings SET value = 'gpt-4.1-mini' WHERE key = 'clean_model' AND value = 'gpt-4o-mini';
UPDATE settings SET value = 'gpt-4o-transcribe' WHERE key = 'transcribe_model' AND value = 'whisper-1';
UPDATE settings SET value = 'gpt-transcribe' WHERE key = 'transcribe_model' AND value = 'gpt-4o-transcribe';
UPDATE settings SET value = '0.0045' WHERE key = 'price_transcribe_per_min_usd' AND value = '0.006';
CREATE TABLE IF NOT EXISTS usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  request_type TEXT NOT NULL,
  tokens INTEGER NOT NULL DEFAULT 0,
  cost_dkk REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))
);
CREATE TABLE IF NOT EXISTS history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  raw_text TEXT NOT NULL,
  processed_text TEXT NOT NULL,
  mode_id INTEGER,
  audio_path TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))
);
CREATE TABLE IF NOT EXISTS app_secret (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS modes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  system_prompt TEXT NOT NULL,
  is_builtin INTEGER NOT NULL DEFAULT 0,
  voice_model TEXT NOT NULL DEFAULT '',
  llm_model TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))
);
CREATE TABLE IF NOT EXISTS vocab (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  term TEXT NOT NULL DEFAULT '',
  replacement TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS snippets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  trigger TEXT NOT NULL,
  expansion TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS reminders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  remind_at TEXT NOT NULL,
  notified INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))
);
CREATE INDEX IF NOT EXISTS idx_reminders_due ON reminders (notified, remind_at);
)sql";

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

Result<void> insert_default_settings(Connection& c) {
  for (const auto& s : kDefaultSettings) {
    auto r = c.execute("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)",
                       {s.key, s.value});
    if (!r) return fail(r.error());
  }
  return {};
}

// The count is read and its statement finished before anything is written:
// a write inside an open read is refused at once when another connection has
// the lock or has committed since, where on its own it would wait its turn.
Result<int64_t> count_builtin(Connection& c, std::string_view name) {
  auto row = c.first_row("SELECT COUNT(*) FROM modes WHERE name = ?1 AND is_builtin = 1", {name});
  if (!row) return fail(row.error());
  if (!*row) return 0;
  return (*row)->integer(0);
}

Result<void> refresh_builtin_modes(Connection& c) {
  for (const auto& m : kBuiltinModes) {
    auto count = count_builtin(c, m.name);
    if (!count) return fail(count.error());
    Result<int> r;
    if (*count != 0) {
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
  if (auto r = conn->exec_batch(kSchema); !r) return fail(r.error());
  if (auto r = insert_default_settings(*conn); !r) return fail(r.error());
  if (auto r = refresh_builtin_modes(*conn); !r) return fail(r.error());
  tighten_permissions(folder);
  return conn;
}

}  // namespace vokari::db
