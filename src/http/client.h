#pragma once
// The shared blocking HTTP client over libcurl. One connection pool is shared
// by every thread; time-outs and keep-alive are set once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vokari::http {

struct ClientOptions {
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds request_timeout{300};
  std::chrono::seconds idle_timeout{300};
  long max_idle_per_host = 4;
  std::chrono::seconds keepalive_idle{30};
};

struct FormPart {
  std::string name;
  std::string data{};
  // A file part has a file name and, optionally, a content type.
  std::optional<std::string> file_name{};
  std::optional<std::string> content_type{};
};

struct Request {
  std::string method = "GET";
  std::string url{};
  std::optional<std::string> bearer{};
  // Sent with the content type application/json.
  std::optional<std::string> json_body{};
  // Multipart form data, parts in this order; used when not empty.
  std::vector<FormPart> form{};
  // Schemes the request and every redirect it follows may use.
  std::string protocols = "http,https";
  long max_redirects = 10;
  // In place of the client's whole-request time-out.
  std::optional<std::chrono::milliseconds> timeout{};
  // A longer body fails the request (FailureKind::TooLarge).
  std::optional<uint64_t> max_body{};
  // Takes the body piece by piece in place of Response::body; answering
  // false stops the transfer (FailureKind::Aborted).
  std::function<bool(std::string_view piece)> sink{};
};

struct Response {
  long status = 0;
  // Empty when body_error is set.
  std::string body{};
  // Set when the status arrived but the body could not be read.
  std::optional<std::string> body_error{};
};

// Why a request produced no response.
enum class FailureKind {
  Builder,   // the request could not be built (bad URL, unsupported scheme)
  Connect,   // no connection could be made
  Timeout,   // a time-out ran out
  Send,      // another failure while sending the request or awaiting the reply
  Redirect,  // following redirects failed
  TooLarge,  // the body is longer than the request allows
  Aborted,   // the request's sink stopped the transfer
};

struct Failure {
  FailureKind kind = FailureKind::Send;
  std::string message{};  // the client's description
};

class Client {
 public:
  static Result<std::shared_ptr<Client>> create(const ClientOptions& options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Blocking; safe to call from many threads at once.
  std::expected<Response, Failure> send(const Request& request);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vokari::http
