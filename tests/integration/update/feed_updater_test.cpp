// The real updater against a stub feed on 127.0.0.1: the release document,
// the package download, the signature and the installation in a folder of
// the test's own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/signing.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace vokari::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::StubReply;

constexpr char kFeedPath[] = "/updates/latest.json";
constexpr char kPackagePath[] = "/pkg/vokari-1.0.4-linux-x86_64.gz";

// Every file below a folder with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root)] = test::read_file(e.path());
  }
  return files;
}

// Each test starts with the old program at dir/opt/vokari, mode 0755, plus a hard link to it in a
// separate folder standing for the started file. The two names share one file until another file
// is renamed over installed.
class FeedUpdater : public ::testing::Test {
 protected:
  FeedUpdater() {
    fs::create_directories(installed.parent_path());
    test::write_file(installed, old_program);
    ::chmod(installed.c_str(), 0755);
    // What /proc/self/exe is to the program: the file it was started from.
    fs::create_hard_link(installed, started);
  }

  // Loopback http lets the stub serve the feed, and version 1.0.3 makes the feed's 1.0.4 newer.
  // The 1s document timeout is what the 3s delayed reply exceeds, and 1 << 20 = 1048576 bytes is
  // the package cap that 2 << 20 bodies break.
  FeedSettings settings() {
    FeedSettings s;
    s.config.endpoints = {stub.base_url() + kFeedPath};
    s.config.pubkey = key.pubkey_setting();
    s.config.allow_loopback_http = true;
    s.current_version = "1.0.3";
    s.installed = installed;
    s.started_from = started;
    s.limits.document_timeout = 1s;
    s.limits.max_package = 1 << 20;
    return s;
  }

  // The service is stored in the fixture and lives for the rest of the test; each call replaces
  // the one before. On a build error this records a failure and returns nullptr.
  std::unique_ptr<platform::Updater> build(FeedSettings s) {
    service.emplace(std::move(s));
    auto updater = service->build();
    EXPECT_TRUE(updater) << updater.error().message();
    return updater ? std::move(*updater) : nullptr;
  }
  std::unique_ptr<platform::Updater> build() { return build(settings()); }

  std::string package_url() { return stub.base_url() + kPackagePath; }

  // Signed as scripts/release signs: "vokari VERSION TARGET" in the trusted
  // comment.
  static std::string comment(std::string_view version = "1.0.4") {
    // Program name, version and this_target().name, joined by single spaces.
    // ASignatureOfAnotherRelease compares against this exact text.
    return "vokari " + std::string(version) + " " + std::string(this_target().name);
  }
  // false selects the hashed signature form; the legacy case passes true.
  std::string sign(std::string_view package) const { return key.sign(package, false, comment()); }

  // Both Linux targets point to the same package and signature, so the test works on either
  // machine. Each call sets the reply that later requests get.
  void serve_feed(const std::string& signature, const std::string& version = "1.0.4") {
    json doc = {{"version", version},
                {"notes", "Rettelser"},
                {"pub_date", "2025-12-01T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", package_url()}, {"signature", signature}}},
                  {"linux-aarch64", {{"url", package_url()}, {"signature", signature}}}}}};
    stub.reply("GET", kFeedPath, {.body = doc.dump()});
  }
  void serve_package(std::string bytes, int status = 200) {
    stub.reply("GET", kPackagePath,
               {.status = status, .body = std::move(bytes), .content_type = "application/gzip"});
  }

  // Checks and installs what the feed offers.
  Result<void> update() {
    auto updater = build();
    if (!updater) return fail("no updater");
    auto found = updater->check();
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail("no update");
    return updater->download_and_install(**found);
  }

  // The whole temp tree must hold only the old program: no partial download or new file beside it.
  void expect_unchanged() {
    EXPECT_EQ(test::read_file(installed), old_program);
    EXPECT_EQ(tree(dir.path()), (std::map<std::string, std::string>{{"opt/vokari", old_program}}));
  }

  test::StubServer stub;
  test::SigningKey key = test::SigningKey::make();
  test::TempDir dir;
  fs::path installed = dir.path() / "opt" / "vokari";
  test::TempDir start_dir;
  fs::path started = start_dir.path() / "started";
  std::string old_program = test::program_bytes("1.0.3");
  std::string new_program = test::answering_program("vokari 1.0.4\n");
  std::optional<FeedUpdaterService> service;
};

// Every malformed setting fails at build time, and none of them makes a network request.
TEST_F(FeedUpdater, BuildingFailsOnAMalformedEndpointKeyOrVersion) {
  struct Case {
    std::string name;
    std::function<void(FeedSettings&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no endpoint", [](FeedSettings& s) { s.config.endpoints.clear(); },
       "der er ingen opdateringskilde"},
      {"http to this machine in a normal build",
       [](FeedSettings& s) { s.config.allow_loopback_http = false; },
       "ugyldig opdateringskilde: " + stub.base_url() + kFeedPath},
      {"http elsewhere", [](FeedSettings& s) { s.config.endpoints = {"http://vokari.test/u.json"}; },
       "ugyldig opdateringskilde: http://vokari.test/u.json"},
      {"not a URL", [](FeedSettings& s) { s.config.endpoints = {"vokari.test/updates/latest.json"}; },
       "ugyldig opdateringskilde: vokari.test/updates/latest.json"},
      {"blank around", [](FeedSettings& s) { s.config.endpoints = {" https://vokari.test/u.json"}; },
       "ugyldig opdateringskilde:  https://vokari.test/u.json"},
      {"key not base64", [](FeedSettings& s) { s.config.pubkey = "not a key"; },
       "ugyldig offentlig nøgle til opdateringer: ikke base64"},
      {"empty key", [](FeedSettings& s) { s.config.pubkey = ""; },
       "ugyldig offentlig nøgle til opdateringer: ikke en minisign-nøglefil"},
      {"bad version", [](FeedSettings& s) { s.current_version = "1.0"; },
       "ugyldigt versionsnummer: \"1.0\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedSettings s = settings();
    c.change(s);
    FeedUpdaterService svc(std::move(s));
    auto r = svc.build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  // An uppercase HTTPS scheme to an outside host builds even with loopback http turned off.
  FeedSettings https = settings();
  https.config.allow_loopback_http = false;
  https.config.endpoints = {"HTTPS://vokari.test/updates/latest.json"};
  EXPECT_TRUE(FeedUpdaterService(https).build());
  EXPECT_EQ(stub.requests().size(), 0u);
}

// The feed may give url and signature at the top level or per platform. Ordering follows semantic
// versions: 1.0.4-rc.1 is newer than 1.0.3, 1.0.3+7 counts as equal, and 1.0.3-rc.2 is older. A
// missing package for this machine is an error only when the offer is newer.
TEST_F(FeedUpdater, CheckAnswersWhatTheFeedOffers) {
  const std::string sig = key.sign("x");
  const std::string elsewhere =
      R"({"version":"1.0.4","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})";
  struct Case {
    std::string name;
    StubReply reply;
    std::string version;  // empty: no update
    std::string error;
  };
  const Case cases[] = {
      {"newer", {.body = R"({"version":"1.0.4","url":"u","signature":"s"})"}, "1.0.4", ""},
      {"newer pre-release", {.body = R"({"version":"1.0.4-rc.1","url":"u","signature":"s"})"},
       "1.0.4-rc.1", ""},
      {"same", {.body = R"({"version":"1.0.3","url":"u","signature":"s"})"}, "", ""},
      {"same with build metadata",
       {.body = R"({"version":"1.0.3+7","url":"u","signature":"s"})"}, "", ""},
      {"older", {.body = R"({"version":"1.0.2","url":"u","signature":"s"})"}, "", ""},
      {"pre-release of this version",
       {.body = R"({"version":"1.0.3-rc.2","url":"u","signature":"s"})"}, "", ""},
      {"older, without a package for this machine",
       {.body = R"({"version":"0.9.0","platforms":{}})"}, "", ""},
      {"newer, without a package for this machine", {.body = elsewhere}, "",
       "ingen opdatering til denne maskine (linux-x86_64)"},
      {"404", {.status = 404, .body = "nope", .content_type = "text/plain"}, "",
       "kunne ikke hente opdateringsoversigten: HTTP 404"},
      {"500", {.status = 500, .body = R"({"version":"9.0.0"})"}, "",
       "kunne ikke hente opdateringsoversigten: HTTP 500"},
      {"not JSON", {.body = "<html>", .content_type = "text/html"}, "",
       "opdateringsoversigten er ugyldig: ikke et JSON-objekt"},
      {"no version", {.body = R"({"url":"u","signature":"s"})"}, "",
       "opdateringsoversigten er ugyldig: \"version\" mangler"},
      {"not a semantic version", {.body = R"({"version":"v1.0.4","url":"u","signature":"s"})"},
       "", "ugyldigt versionsnummer i opdateringsoversigten: \"v1.0.4\""},
      {"huge", {.body = R"({"version":"1.0.4","notes":")" + std::string(2 << 20, 'x') + "\"}"},
       "", "opdateringsoversigten er større end tilladt"},
  };
  // Each case sets a new reply and builds a new updater, so no result carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub.reply("GET", kFeedPath, c.reply);
    auto updater = build();
    ASSERT_TRUE(updater);
    auto r = updater->check();
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->has_value() ? (*r)->version : "", c.version);
    }
  }
  // Nothing but the document was fetched, and nothing was written.
  for (const auto& req : stub.requests()) EXPECT_EQ(req.path, kFeedPath);
  expect_unchanged();
}

// Three ways to fail to fetch: a refused connection, a reply 3s late against the 1s timeout, and a
// redirect back to itself that is followed five times before giving up.
TEST_F(FeedUpdater, CheckFailsWhenTheFeedCannotBeReached) {
  FeedSettings refused = settings();
  refused.config.endpoints = {test::refused_base_url() + kFeedPath};
  auto r = build(refused)->check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("kunne ikke hente opdateringsoversigten: "))
      << r.error().message();

  stub.reply("GET", kFeedPath, {.body = "{}", .delay = 3s});
  auto slow = build()->check();
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().starts_with("kunne ikke hente opdateringsoversigten: Timeout"))
      << slow.error().message();

  stub.reply("GET", kFeedPath,
             {.status = 302, .body = "", .headers = {{"Location", stub.base_url() + kFeedPath}}});
  const size_t before = stub.count(kFeedPath);
  auto loop = build()->check();
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().message().starts_with("kunne ikke hente opdateringsoversigten: "));
  EXPECT_EQ(stub.count(kFeedPath) - before, 6u);  // the request and five redirects
}

// Signs with the external tool's own key format and checks the full path. Notes and date are read
// from the feed, the program is replaced in place, and its 0755 mode survives.
TEST_F(FeedUpdater, ASignedPackageReplacesTheProgramInPlace) {
  // Signed by the minisign tool, as scripts/release signs.
  test::TempDir keys;
  auto tool = test::ToolKey::make(keys.path());
  const fs::path package = keys.path() / "vokari.gz";
  test::write_file(package, test::gzip(new_program));
  FeedSettings s = settings();
  s.config.pubkey = tool.pubkey_setting();
  serve_feed(tool.sign(package, false, comment()));
  serve_package(test::read_file(package));
  auto updater = build(s);
  auto found = updater->check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->notes, "Rettelser");
  EXPECT_EQ((*found)->pub_date, "2025-12-01T10:00:00Z");
  auto r = updater->download_and_install(**found);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(tree(dir.path()), (std::map<std::string, std::string>{{"opt/vokari", new_program}}));
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  // The 07777 mask also covers the setuid, setgid and sticky bits, so none of them may be added.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The downloads column splits the checks. Missing, malformed, legacy and other-key signatures and
// an altered trusted comment are refused before any fetch. Byte mismatch, size, HTTP status,
// content and the new program's answer are checked after one fetch.
TEST_F(FeedUpdater, ABadPackageOrSignatureLeavesTheProgramUnchanged) {
  const std::string package = test::gzip(new_program);
  const std::string other_package = test::gzip(test::answering_program("vokari 1.0.5\n"));
  const std::string good = sign(package);
  std::string altered = good;
  // Swaps the version in the signature's trusted comment; 12 is the length of the replaced text,
  // so the rest of the signature stays in place.
  altered.replace(altered.find("vokari 1.0.4"), 12, "vokari 1.0.5");
  const test::SigningKey other = test::SigningKey::make();
  const std::string text_package = test::gzip("no program here\n");
  const std::string bare = new_program;

  constexpr const char* kMalformed = "opdateringens signatur er ugyldig";
  constexpr const char* kLegacy =
      "opdateringens signatur er af den gamle slags (Ed); kun en signatur over filens hash (ED) "
      "godtages";
  struct Case {
    std::string name;
    std::string signature;
    std::string served;
    int status;
    std::string error;
    bool downloads;  // whether the package is fetched at all
  };
  // Oversized: 2 << 20 = 2097152 bytes is over the 1048576-byte cap, so the download is refused
  // even though its signature is valid.
  const Case cases[] = {
      {"no signature", "", package, 200,
       "opdateringsoversigten er ugyldig: \"url\" eller \"signature\" mangler", false},
      {"malformed signature", "RUQ...", package, 200, kMalformed, false},
      // Checking it would take the whole package into memory.
      {"legacy signature over the whole file", key.sign(package, true, comment()), package, 200,
       kLegacy, false},
      {"another key", other.sign(package), package, 200,
       "opdateringen er signeret med en anden nøgle", false},
      {"over other bytes", sign(other_package), package, 200,
       "opdateringens signatur passer ikke til filen", true},
      {"trusted comment altered", altered, package, 200,
       "opdateringens betroede kommentar passer ikke til signaturen", false},
      {"truncated download", good, package.substr(0, package.size() / 2), 200,
       "opdateringens signatur passer ikke til filen", true},
      {"oversized download", sign(std::string(2 << 20, 'x')), std::string(2 << 20, 'x'), 200,
       "opdateringen er større end tilladt", true},
      {"404", good, "missing", 404, "kunne ikke hente opdateringen: HTTP 404", true},
      {"holds no program", sign(text_package), text_package, 200,
       "opdateringspakken indeholder ikke et program til denne maskine", true},
      {"not gzip", sign(bare), bare, 200, "opdateringspakken er beskadiget", true},
      {"its program answers another version", sign(other_package), other_package, 200,
       "den nye version svarer \"vokari 1.0.5\\n\" og ikke \"vokari 1.0.4\\n\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting from before each case isolates that case's package fetches from earlier ones.
    const size_t before = stub.count(kPackagePath);
    serve_feed(c.signature);
    serve_package(c.served, c.status);
    auto r = update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(stub.count(kPackagePath) - before, c.downloads ? 1u : 0u);
    expect_unchanged();
  }
}

// The trusted comment must equal exactly what comment() builds for the offered version. Any other
// version, target, suffix or program name is refused, the error quotes both texts, and no package
// is ever fetched.
TEST_F(FeedUpdater, ASignatureOfAnotherReleaseIsRefusedBeforeItsPackageIsFetched) {
  const std::string package = test::gzip(new_program);
  const std::string target(this_target().name);
  // Picks whichever of the two Linux targets this machine is not.
  const std::string other_target = target == "linux-x86_64" ? "linux-aarch64" : "linux-x86_64";
  struct Case {
    std::string name;
    std::string offered;  // the feed's version
    std::string signed_as;  // the trusted comment
  };
  const Case cases[] = {
      {"an older release under a newer version", "1.0.4", "vokari 1.0.2 " + target},
      {"a release offered as far newer", "99.0.0", "vokari 1.0.4 " + target},
      {"another machine's release", "1.0.4", "vokari 1.0.4 " + other_target},
      {"the same version with build metadata", "1.0.4", "vokari 1.0.4+7 " + target},
      {"more after the target", "1.0.4", "vokari 1.0.4 " + target + " beta"},
      {"the tool's own comment", "1.0.4", "timestamp:1765000000\tfile:vokari.gz\thashed"},
      {"another program's release", "1.0.4", "other 1.0.4 " + target},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_feed(key.sign(package, false, c.signed_as), c.offered);
    serve_package(package);
    auto r = update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "opdateringen er ikke signeret som \"" + comment(c.offered) +
                                       "\", men som \"" + c.signed_as + "\"");
    expect_unchanged();
  }
  EXPECT_EQ(stub.count(kPackagePath), 0u);
}

TEST_F(FeedUpdater, AProgramReplacedSinceTheStartIsLeftAsItIs) {
  // By hand, or by another copy's update: an older release must not win.
  const std::string package = test::gzip(new_program);
  const std::string newer = test::program_bytes("1.0.5 put there by hand");
  // Writing a sibling and renaming it over installed puts a different file at that path. installed
  // and started then stop naming the same file, which is what the updater is expected to notice.
  auto replace = [&] {
    const fs::path next = installed.parent_path() / "put-there";
    test::write_file(next, newer);
    ::chmod(next.c_str(), 0755);
    fs::rename(next, installed);
  };
  const std::string kReplaced = "det installerede program " + installed.string() +
                                " er skiftet ud, siden Vokari startede; start Vokari igen";
  struct Case {
    std::string name;
    bool before_the_check;  // else while the package downloads
    size_t downloads;
  };
  const Case cases[] = {{"before the check", true, 0}, {"during the download", false, 1}};
  // The first case replaces the program before the check and fetches nothing. The second replaces
  // it inside the package request, so one fetch happens and the program is still left alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(installed, old_program);  // in place: still the started file
    const size_t before = stub.count(kPackagePath);
    serve_feed(sign(package));
    if (c.before_the_check) {
      serve_package(package);
      replace();
    } else {
      stub.on("GET", kPackagePath, [&](const test::RecordedRequest&) {
        replace();
        return StubReply{.body = package, .content_type = "application/gzip"};
      });
    }
    auto r = update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kReplaced);
    EXPECT_EQ(stub.count(kPackagePath) - before, c.downloads);
    // The hand-placed newer program stays, and no temp file is left beside it.
    EXPECT_EQ(tree(dir.path()), (std::map<std::string, std::string>{{"opt/vokari", newer}}));
    // The next case starts from the file the program was started from.
    fs::remove(installed);
    fs::create_hard_link(started, installed);
  }
}

// The package is valid and fetched once, but its program needs a library that is absent here. The
// error must name that library, and the old program must stay.
TEST_F(FeedUpdater, APackageWhoseProgramCannotStartHereIsNotInstalled) {
  const std::string package = test::gzip(test::program_missing_a_library());
  serve_feed(sign(package));
  serve_package(package);
  auto r = update();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("den nye version kan ikke starte på denne maskine: "))
      << r.error().message();
  EXPECT_NE(r.error().message().find("libtest_absent_library.so"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(stub.count(kPackagePath), 1u);
  expect_unchanged();
}

// Leftover files with the download and new-program prefixes are removed whether the updater finds
// nothing newer or fails an install. Other files in the folder, such as vokari.conf, are kept.
TEST_F(FeedUpdater, ACheckOrAnInstallationRemovesWhatAKilledOneLeftBesideTheProgram) {
  const fs::path folder = installed.parent_path();
  const std::string package = test::gzip(new_program);
  serve_package(package);
  struct Road {
    std::string name;
    std::function<void(platform::Updater&)> start;
  };
  const Road roads[] = {
      {"a check that finds nothing newer",
       [&](platform::Updater& u) {
         serve_feed(sign(package), "1.0.3");
         auto found = u.check();
         ASSERT_TRUE(found && !*found);
       }},
      {"an installation that fails",
       [&](platform::Updater& u) {
         // An invalid signature makes this install fail without fetching anything.
         platform::Release release{"1.0.4", std::nullopt, "", package_url(), "not a signature"};
         EXPECT_FALSE(u.download_and_install(release));
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    test::write_file(folder / ".vokari-download-Qw3rT9", "part of a download");
    test::write_file(folder / ".vokari-new-Qw3rT9", "part of a program");
    test::write_file(folder / "vokari.conf", "kept");
    road.start(*build());
    EXPECT_EQ(tree(dir.path()), (std::map<std::string, std::string>{{"opt/vokari", old_program},
                                                                    {"opt/vokari.conf", "kept"}}));
    // Removed so the next road starts from the same folder contents.
    fs::remove(folder / "vokari.conf");
  }
}

// In a normal build an http package URL is refused even for this machine. In a test build, plain
// http is allowed only to loopback. Neither case makes any request.
TEST_F(FeedUpdater, APackageIsFetchedOnlyOverHttpsInANormalBuild) {
  FeedSettings s = settings();
  s.config.allow_loopback_http = false;
  s.config.endpoints = {"https://vokari.test/updates/latest.json"};
  auto updater = build(s);
  const std::string package = test::gzip(new_program);
  platform::Release release{"1.0.4", std::nullopt, "", package_url(), sign(package)};
  auto r = updater->download_and_install(release);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "opdateringen kan kun hentes over https");

  // A test build's plain http is for this machine only.
  release.url = "http://vokari.test/pkg.gz";
  auto elsewhere = build()->download_and_install(release);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message(), "opdateringen kan kun hentes over https");
  EXPECT_EQ(stub.requests().size(), 0u);
  expect_unchanged();
}

TEST_F(FeedUpdater, ADownloadThatCannotBeStoredLeavesNoFileBehind) {
  // Noise does not shrink in the gzip package.
  std::mt19937 random(7);
  std::string noise(3 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string package = test::gzip(test::program_bytes("big") + noise);
  serve_feed(sign(package));
  serve_package(package);
  FeedSettings s = settings();
  // Raising the cap to 8 MiB ensures the failure comes from the write limit, not the size check.
  s.limits.max_package = 8 << 20;
  auto updater = build(s);
  auto found = updater->check();
  ASSERT_TRUE(found && *found);
  // Writes past 64 KiB fail as on a full disk.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, writing past RLIMIT_FSIZE fails with EFBIG instead of killing the test
  // process.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64 << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and handler are restored before any assertion, so a failing ASSERT can't leave the
  // process with the 64 KiB limit.
  auto r = updater->download_and_install(**found);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "kunne ikke gemme opdateringen: File too large");
  expect_unchanged();
}

}  // namespace
}  // namespace vokari::update
