#pragma once
// A stand-in for the OpenAI API on 127.0.0.1: it records every request and
// answers as each test says.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vokari::test {

struct RecordedRequest {
  std::string method;
  std::string path;  // below "/v1" when the request went there, else the whole path
  std::string body;  // the raw body; empty for a multipart form (see parts)
  std::string content_type;
  std::string authorization;
  struct Part {
    std::string name, filename, content_type, data;
  };
  std::vector<Part> parts;  // a multipart form's parts in the order sent
  std::chrono::steady_clock::time_point at;
  int remote_port = -1;  // the client's port: equal ports mean one reused connection
};

struct StubReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers{};  // extra reply headers
  // Closes the connection without a reply once the request has been read, as
  // a server does that ends a kept-alive connection or dies mid-request.
  bool close_without_reply = false;
};

class StubServer {
 public:
  StubServer();
  // Listens on a chosen port of 127.0.0.1 (for a server that comes up late).
  explicit StubServer(int port);
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const;
  int port() const;

  // path is below the base, e.g. "/chat/completions". A later registration of
  // the same method and path replaces the earlier one. Handlers run on the
  // server's threads.
  void on(std::string method, std::string path,
          std::function<StubReply(const RecordedRequest&)> handler);
  void reply(std::string method, std::string path, StubReply fixed);

  std::vector<RecordedRequest> requests();
  size_t count(const std::string& path);
  // Waits until at least n requests to path have been recorded.
  bool wait_for(const std::string& path, size_t n, std::chrono::milliseconds timeout);

  static StubReply transcript(std::string text);  // {"text": ...}
  static StubReply chat(std::string content, uint64_t prompt_tokens = 12,
                        uint64_t completion_tokens = 5);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An address where nothing listens: connecting is refused at once.
std::string refused_base_url();

}  // namespace vokari::test
