// Numbers the program writes (diagnostics, events, requests) and reads (its
// settings) under a Danish locale, whose decimal separator is a comma. On the
// desktop the toolkit sets the process's locale from the user's, so every
// test here runs under it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>
#include <vector>

#include "core/json.h"
#include "integration/voice/voice_fixture.h"
#include "recorder/prepare.h"
#include "recorder/voice.h"

namespace vokari::test {
namespace {

constexpr char kDanish[] = "da_DK.UTF-8";

// The system's Danish locale (scripts/install-deps generates it), else one
// generated once below the build folder.
std::string switch_to_danish() {
  if (std::setlocale(LC_ALL, kDanish) == nullptr) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VOKARI_BINARY_DIR) / "test-locales";
    if (!fs::exists(dir / kDanish / "LC_NUMERIC")) {
      // Test processes run side by side: each builds its own copy and the
      // first rename wins.
      const fs::path scratch = dir / ("scratch-" + std::to_string(::getpid()));
      fs::create_directories(scratch);
      const std::string command = "localedef -i da_DK -f UTF-8 '" +
                                  (scratch / kDanish).string() + "' >/dev/null 2>&1";
      (void)std::system(command.c_str());
      std::error_code ec;
      fs::rename(scratch / kDanish, dir / kDanish, ec);
      fs::remove_all(scratch, ec);
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_ALL, kDanish) == nullptr) {
      return "no da_DK.UTF-8 locale: run scripts/install-deps";
    }
  }
  try {
    std::locale::global(std::locale(kDanish));
  } catch (const std::exception& e) {
    return std::string("std::locale: ") + e.what();
  }
  // Proof that the locale bites: the C library now writes a comma.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.0);
  if (std::string(probe) != "1,0") return std::string("the locale writes ") + probe;
  return "";
}

class DanishLocale : public VoiceTest {
 protected:
  void SetUp() override {
    const std::string problem = switch_to_danish();
    ASSERT_EQ(problem, "");
    VoiceTest::SetUp();
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }
};

TEST_F(DanishLocale, DiagnosticsWriteADecimalPoint) {
  const std::vector<int16_t> one_second(16000, 0), two_and_a_half(40000, 0);
  testing::internal::CaptureStderr();
  auto forgiven = recorder::prepare_audio(app.app, one_second, 16000);
  auto refused = recorder::prepare_audio(app.app, two_and_a_half, 16000);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(forgiven.has_value());
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(log,
            "Vokari: kun stilhed (1.0s) — kold opstart/for tidligt sluppet; springer over\n"
            "Vokari: stilhed (peak=0), 2. gang / 2.5s — mikrofon-adgang nægtet?\n");
}

TEST_F(DanishLocale, SettingsEventsAndRequestsUseADecimalPoint) {
  app.set_setting("usd_dkk_rate", "7.5");
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hvad er klokken"));
  stub.reply("POST", "/chat/completions", StubServer::chat("12.", 100, 50));
  ASSERT_TRUE(recorder::process_question(app.app, tone(), 16000, 0));

  // The rate and the prices were read as numbers with a point.
  const double transcription = 7.5 * (1.0 / 60.0 * 0.0045);
  const double answer = 7.5 * (100 / 1000.0 * 0.00015 + 50 / 1000.0 * 0.0006);
  const auto rows = usage();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(rows[0].cost, transcription, 1e-12);
  EXPECT_NEAR(rows[1].cost, answer, 1e-12);

  // The "usage" events are JSON whose numbers carry a point.
  const auto events = payloads("usage");
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(json::accept(events[1])) << events[1];
  EXPECT_NEAR(json::parse(events[1])["total_dkk"].get<double>(), transcription + answer, 1e-12);

  // The chat request's temperature.
  std::string body;
  for (const auto& r : stub.requests()) {
    if (r.path == "/chat/completions") body = r.body;
  }
  EXPECT_NE(body.find("\"temperature\":0.30000001192092896}"), std::string::npos) << body;

  // A decimal comma in a stored number is still no number.
  app.set_setting("usd_dkk_rate", "7,5");
  EXPECT_EQ(recorder::read_pipeline_cfg(app.app).usd_dkk_rate, 6.9);
}

}  // namespace
}  // namespace vokari::test
