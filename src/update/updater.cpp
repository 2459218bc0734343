/*
 * Implements the platform updater over a release feed. build checks the configuration and makes a
 * FeedUpdater for the first endpoint; check fetches the feed document and reports a release only
 * when its version is newer than the running one. download_and_install then checks the release's
 * signed comment, streams the package into a temporary file beside the installed program while
 * hashing it, completes the signature check and hands the file to install_package. Both steps
 * first clear temporary files a killed installation left.
 */
#include "update/updater.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "core/fd.h"
#include "core/unicode.h"
#include "http/client.h"
#include "http/url.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/version.h"

namespace vokari::update {

namespace {

using platform::Release;

constexpr char kDocumentFailed[] = "kunne ikke hente opdateringsoversigten";
constexpr char kPackageFailed[] = "kunne ikke hente opdateringen";

// The text of a request that brought no usable reply.
std::string request_failure(const char* what, const http::Failure& failure,
                            const std::string& too_large) {
  // A body over max_body gets the caller's own message; any other failure is prefixed with what
  // was being fetched.
  return failure.kind == http::FailureKind::TooLarge ? too_large : what + (": " + failure.message);
}

std::optional<std::string> reply_failure(const char* what, const http::Response& reply) {
  // A body error wins over the status, and any status but 200, other 2xx codes included, counts as
  // a failure.
  if (reply.body_error) return what + (": " + *reply.body_error);
  if (reply.status != 200) return what + (": HTTP " + std::to_string(reply.status));
  return std::nullopt;
}

class FeedUpdater : public platform::Updater {
 public:
  FeedUpdater(const FeedSettings& settings, std::string endpoint, PublicKey key, Version current,
              std::shared_ptr<http::Client> client)
      : settings_(settings),
        endpoint_(std::move(endpoint)),
        key_(key),
        current_(std::move(current)),
        client_(std::move(client)) {}

  Result<std::optional<Release>> check() override {
    remove_stale_files();
    const FeedLimits& limits = settings_.limits;
    auto reply = client_->send(request(endpoint_, limits.document_timeout, limits.max_document));
    if (!reply) {
      return fail(request_failure(kDocumentFailed, reply.error(),
                                  "opdateringsoversigten er større end tilladt"));
    }
    if (auto failed = reply_failure(kDocumentFailed, *reply)) return fail(*failed);
    // A set no_package means the feed has a newer version with nothing for this target; it is
    // reported only once the version is known to be newer.
    auto offer = parse_release(reply->body, settings_.target.name);
    if (!offer) return fail(std::move(offer.error()));
    auto offered = parse_version(offer->release.version);
    if (!offered) {
      return fail("ugyldigt versionsnummer i opdateringsoversigten: \"" +
                  offer->release.version + "\"");
    }
    // Equal or older versions are no error: running 1.2.0 with 1.2.0 or 1.1.9 offered yields the
    // empty optional, meaning no update.
    if (compare(*offered, current_) != std::strong_ordering::greater) {
      return std::optional<Release>();
    }
    if (offer->no_package) return fail(*offer->no_package);
    return std::optional<Release>(std::move(offer->release));
  }

  Result<void> download_and_install(const Release& release) override {
    remove_stale_files();
    // Checked before any parsing or network use, so an entry pointing at plain http is refused
    // outright.
    if (!allowed(release.url)) return fail("opdateringen kan kun hentes over https");
    auto signature = parse_signature(release.signature);
    if (!signature) return fail(std::move(signature.error()));
    auto verifier = Verifier::start(key_, *signature);
    if (!verifier) return fail(std::move(verifier.error()));
    // The feed's version is only a claim: the signed comment says which
    // release, for which machine, was signed. An older release offered under
    // a newer number is refused here, before its package is fetched.
    auto comment = verifier->trusted_comment();
    if (!comment) return fail(std::move(comment.error()));
    const std::string expected = release_comment(release.version, settings_.target.name);
    if (*comment != expected) {
      return fail("opdateringen er ikke signeret som \"" + expected + "\", men som \"" +
                  std::string(*comment) + "\"");
    }
    // Without a path there is no folder for the download and nothing to compare with started_from.
    if (settings_.installed.empty()) return fail("det installerede programs sti er ukendt");
    // An older release must not replace a program put there since the start.
    if (auto still = check_still_installed(settings_.installed, settings_.started_from); !still) {
      return still;
    }

    // The download sits in the executable's own folder; it is never kept, so it is removed when
    // this function returns, whatever the outcome.
    auto package = TempFile::create_in(settings_.installed.parent_path(), kDownloadPrefix);
    if (!package) return fail(std::move(package.error()));
    const FeedLimits& limits = settings_.limits;
    http::Request get = request(release.url, limits.package_timeout, limits.max_package);
    int write_error = 0;
    // Each piece is written before it is hashed, so the hash covers exactly the bytes in the file;
    // a failed write records errno at once and returns false to stop the transfer.
    get.sink = [&](std::string_view piece) {
      if (!fd::write_all(package->fd(), piece)) {
        write_error = errno;
        return false;
      }
      verifier->update({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
      return true;
    };
    auto reply = client_->send(get);
    if (!reply) {
      // An aborted transfer is reported as a storage failure with the errno the sink recorded.
      if (reply.error().kind == http::FailureKind::Aborted) {
        return fail(std::string("kunne ikke gemme opdateringen: ") + std::strerror(write_error));
      }
      return fail(request_failure(kPackageFailed, reply.error(), "opdateringen er større end tilladt"));
    }
    if (auto failed = reply_failure(kPackageFailed, *reply)) return fail(*failed);
    // The signature is settled only after the whole body arrived with status 200; install_package
    // then reads the file through the same descriptor from its start.
    if (auto verified = verifier->finish(); !verified) return verified;
    return install_package(package->fd(), settings_.installed, settings_.started_from,
                           settings_.target.elf_machine, release.version, limits.install);
  }

  bool allowed(std::string_view url) const {
    // Surrounding whitespace makes a URL unusable rather than being trimmed off.
    if (url != unicode::trim(url)) return false;
    if (unicode::ascii_lower(url).starts_with("https://")) return true;
    // Plain http needs the configuration switch and then also must pass https_or_loopback.
    return settings_.config.allow_loopback_http && http::https_or_loopback(url);
  }

 private:
  // What a killed installation left beside the program.
  void remove_stale_files() const {
    if (!settings_.installed.empty()) update::remove_stale_files(settings_.installed.parent_path());
  }

  http::Request request(const std::string& url, std::chrono::seconds timeout,
                        uint64_t max_body) const {
    http::Request r;
    r.url = url;
    // The protocol list follows the same allow_loopback_http switch as allowed().
    r.protocols = settings_.config.allow_loopback_http ? "http,https" : "https";
    r.max_redirects = settings_.limits.max_redirects;
    r.timeout = timeout;
    r.max_body = max_body;
    return r;
  }

  FeedSettings settings_;
  std::string endpoint_;
  PublicKey key_;
  Version current_;
  std::shared_ptr<http::Client> client_;
};

}  // namespace

Result<std::unique_ptr<platform::Updater>> FeedUpdaterService::build() {
  const auto& endpoints = settings_.config.endpoints;
  // Only the first endpoint is used.
  if (endpoints.empty()) return fail("der er ingen opdateringskilde");
  auto key = parse_public_key(settings_.config.pubkey);
  if (!key) return fail(std::move(key.error()));
  auto current = parse_version(settings_.current_version);
  if (!current) return fail("ugyldigt versionsnummer: \"" + settings_.current_version + "\"");
  // The client-wide request timeout is the package timeout; each request also carries its own from
  // request().
  auto client = http::Client::create({.connect_timeout = settings_.limits.connect_timeout,
                                      .request_timeout = settings_.limits.package_timeout});
  if (!client) return fail(std::move(client.error()));
  auto updater = std::make_unique<FeedUpdater>(settings_, endpoints.front(), *key,
                                               std::move(*current), std::move(*client));
  // Checked after construction because allowed reads the updater's own settings.
  if (!updater->allowed(endpoints.front())) {
    return fail("ugyldig opdateringskilde: " + endpoints.front());
  }
  return updater;
}

}  // namespace vokari::update
