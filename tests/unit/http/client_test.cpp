/*
 * Tests http::Client::send against a stub server and a raw socket server. It checks the request's
 * shape (method, body, content type, bearer, multipart parts) and which failure maps to which
 * FailureKind, with messages that never contain the bearer. It also covers timeouts, redirects, a
 * body cut short after the status, and connection reuse across calls and threads. The stub records
 * every request it receives, and remote_port, the client side's port, tells which TCP connection
 * carried each request.
 */
#include "http/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "support/stub_server.h"

namespace vokari::http {
namespace {

using namespace std::chrono_literals;
using test::StubReply;
using test::StubServer;

// If creation fails, the test is marked failed.
std::shared_ptr<Client> make_client(ClientOptions options = {}) {
  auto client = Client::create(options);
  EXPECT_TRUE(client.has_value());
  return *client;
}

TEST(HttpClient, JsonPostCarriesBodyTypeAndBearer) {
  StubServer stub;
  stub.reply("POST", "/echo", {.status = 201, .body = "made"});
  auto client = make_client();
  auto r = client->send({.method = "POST",
                         .url = stub.base_url() + "/echo",
                         .bearer = "sk-test",
                         .json_body = R"({"a":1})",
                         .form = {}});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "made");
  EXPECT_FALSE(r->body_error);

  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].content_type, "application/json");
  EXPECT_EQ(reqs[0].authorization, "Bearer sk-test");
}

// A 500 status is still a response and not a failure. Without a bearer, the stub records an empty
// Authorization value.
TEST(HttpClient, GetWithoutBearerAndErrorStatusIsAResponse) {
  StubServer stub;
  stub.reply("GET", "/models", {.status = 500, .body = "boom", .content_type = "text/plain"});
  auto r = make_client()->send({.method = "GET", .url = stub.base_url() + "/models"});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "boom");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].authorization, "");
}

TEST(HttpClient, MultipartPartsKeepOrderNamesAndTypes) {
  StubServer stub;
  stub.reply("POST", "/up", {.body = "{}"});
  // The explicit length of 12 keeps the NUL and the 0xff byte, so the check proves binary bytes
  // pass unchanged.
  const std::string audio("RIFF\0\x01\xff data", 12);
  auto r = make_client()->send({.method = "POST",
                                .url = stub.base_url() + "/up",
                                .bearer = "k",
                                .json_body = std::nullopt,
                                .form = {
                                    {.name = "zeta", .data = "first"},
                                    {.name = "file",
                                     .data = audio,
                                     .file_name = "audio.wav",
                                     .content_type = "audio/wav"},
                                    {.name = "bare", .data = "xyz", .file_name = "clip.m4a"},
                                    {.name = "alpha", .data = "last"},
                                }});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].content_type.starts_with("multipart/form-data; boundary="));
  const auto& parts = reqs[0].parts;
  // The parts keep the order they were given in, with zeta before alpha, rather than being sorted
  // by name. A part with a file name but no content type carries no type.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "zeta");
  EXPECT_EQ(parts[0].data, "first");
  EXPECT_EQ(parts[0].filename, "");
  EXPECT_EQ(parts[0].content_type, "");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].filename, "audio.wav");
  EXPECT_EQ(parts[1].content_type, "audio/wav");
  EXPECT_EQ(parts[1].data, audio);
  EXPECT_EQ(parts[2].filename, "clip.m4a");
  EXPECT_EQ(parts[2].content_type, "");
  EXPECT_EQ(parts[3].name, "alpha");
}

struct FailureCase {
  const char* name;
  std::string url;
  FailureKind kind;
};

TEST(HttpClient, FailuresAreClassified) {
  // A refused port and a host under the reserved .invalid domain fail to connect. A wrong or
  // missing scheme, a space in the host, and a NUL (length 18 ends the string on it) fail while
  // the request is built.
  const std::vector<FailureCase> cases = {
      {"refused", test::refused_base_url() + "/models", FailureKind::Connect},
      {"unresolvable", "http://no-such-host.invalid/v1/models", FailureKind::Connect},
      {"other scheme", "ftp://127.0.0.1/file", FailureKind::Builder},
      {"no scheme", "127.0.0.1/v1/models", FailureKind::Builder},
      {"not a url", "http://exa mple.com/", FailureKind::Builder},
      {"nul in url", std::string("http://127.0.0.1/\0x", 18), FailureKind::Builder},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    auto r = client->send({.method = "GET", .url = c.url, .bearer = "sk-secret-key"});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_FALSE(r.error().message.empty()) << c.name;
    // No failure message repeats the bearer.
    EXPECT_EQ(r.error().message.find("sk-secret-key"), std::string::npos) << c.name;
  }
}

// A CR LF in the bearer would start a new header. The request is refused before anything is sent,
// and the key is not echoed.
TEST(HttpClient, BearerThatWouldEndTheHeaderIsRefused) {
  StubServer stub;
  auto r = make_client()->send({.method = "GET",
                                .url = stub.base_url() + "/models",
                                .bearer = "sk-x\r\nX-Evil: 1"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FailureKind::Builder);
  EXPECT_EQ(r.error().message.find("sk-x"), std::string::npos);
  EXPECT_EQ(stub.requests().size(), 0u);
}

// A 3 s reply delay against a 1 s request timeout gives Timeout.
TEST(HttpClient, TotalTimeOutBeforeTheStatusIsATimeout) {
  StubServer stub;
  stub.reply("GET", "/slow", {.body = "late", .delay = 3s});
  auto client = make_client({.request_timeout = 1s});
  auto r = client->send({.method = "GET", .url = stub.base_url() + "/slow"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FailureKind::Timeout) << r.error().message;
}

TEST(HttpClient, EndlessRedirectsAreARedirectFailure) {
  StubServer stub;
  // A 302 that points back to itself loops until the client gives up, which is reported as
  // Redirect.
  stub.reply("GET", "/loop",
             {.status = 302, .body = "", .headers = {{"Location", stub.base_url() + "/loop"}}});
  auto r = make_client()->send({.method = "GET", .url = stub.base_url() + "/loop"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FailureKind::Redirect) << r.error().message;
}

// A server that sends a status and a truncated body, then closes.
class TruncatingServer {
 public:
  // Port 0 lets the kernel pick a free loopback port, which getsockname reads back. The thread
  // serves one connection: it reads once, replies, and closes.
  TruncatingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      (void)::recv(conn, buf, sizeof buf, 0);
      // Content-Length promises 100 bytes, but only 4 body bytes follow before the close.
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"te";
      (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    });
  }
  // The thread finishes after its single connection, so joining it waits for the test's request to
  // have been served.
  ~TruncatingServer() {
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Because the status had arrived, the result is a response with body_error set, and the partial
// body is dropped.
TEST(HttpClient, BodyCutShortAfterTheStatusIsABodyError) {
  TruncatingServer server;
  auto r = make_client()->send({.method = "GET", .url = server.url()});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(r->body_error.has_value());
  EXPECT_FALSE(r->body_error->empty());
  EXPECT_EQ(r->body, "");
}

TEST(HttpClient, SequentialRequestsReuseOneConnection) {
  StubServer stub;
  stub.reply("GET", "/models", {.body = "{}"});
  auto client = make_client();
  for (int i = 0; i < 3; ++i) {
    auto r = client->send({.method = "GET", .url = stub.base_url() + "/models"});
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The same remote port on all three requests means one connection served them.
  EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port);
  EXPECT_EQ(reqs[1].remote_port, reqs[2].remote_port);
}

// The server reads the request on the kept-alive connection and closes it
// without a reply. libcurl on its own sends the request again at once on a new
// connection; a caller's repeat would then make it three.
TEST(HttpClient, ARequestWhoseKeptAliveConnectionDiesIsSentOnce) {
  // The GET opens a connection that stays alive. The upload then goes on it, and the stub closes
  // that connection without a reply.
  StubServer stub;
  stub.reply("GET", "/models", {.body = "{}"});
  stub.reply("POST", "/audio/transcriptions", {.close_without_reply = true});
  auto client = make_client();
  ASSERT_TRUE(client->send({.method = "GET", .url = stub.base_url() + "/models"}));

  auto r = client->send({.method = "POST",
                         .url = stub.base_url() + "/audio/transcriptions",
                         .bearer = "k",
                         .form = {{.name = "file", .data = "RIFF", .file_name = "audio.wav"}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FailureKind::Send) << r.error().message;
  auto reqs = stub.requests();
  // Two recorded requests mean the upload was not sent a second time.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port) << "the upload went on the kept-alive one";

  // On a connection of its own the request fails the same way, once.
  r = client->send({.method = "POST",
                    .url = stub.base_url() + "/audio/transcriptions",
                    .json_body = "{}"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FailureKind::Send) << r.error().message;
  reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[2].remote_port, reqs[1].remote_port);
}

TEST(HttpClient, ARedirectIsFollowedOnTheKeptAliveConnection) {
  StubServer stub;
  stub.reply("GET", "/old",
             {.status = 307, .body = "", .headers = {{"Location", stub.base_url() + "/new"}}});
  stub.reply("GET", "/new", {.body = "here"});
  auto r = make_client()->send({.method = "GET", .url = stub.base_url() + "/old"});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->body, "here");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The 307 is followed, and both requests share one connection.
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port);
}

TEST(HttpClient, ManyThreadsShareOneClient) {
  StubServer stub;
  // The 5 ms delay keeps requests from different threads in flight together.
  stub.on("POST", "/echo", [](const test::RecordedRequest& r) {
    return StubReply{.body = r.body, .delay = 5ms};
  });
  auto client = make_client();
  constexpr int kThreads = 8, kEach = 6;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each body is unique (t * 100 + i), so a reply handed to the wrong thread would fail the
        // match.
        std::string body = std::to_string(t * 100 + i);
        auto r = client->send({.method = "POST",
                               .url = stub.base_url() + "/echo",
                               .bearer = "k",
                               .json_body = body});
        if (r && r->status == 200 && r->body == body) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);

  // Connections opened on those threads serve requests from new threads.
  std::set<int> before;
  for (const auto& r : stub.requests()) before.insert(r.remote_port);
  std::set<int> after;
  // Each new thread is joined before the next starts, so the last four recorded requests are
  // theirs. Their ports must all be among the earlier ones.
  for (int i = 0; i < 4; ++i) {
    std::thread([&] {
      auto r = client->send({.method = "POST", .url = stub.base_url() + "/echo",
                             .bearer = "k", .json_body = "1"});
      ASSERT_TRUE(r.has_value());
    }).join();
  }
  auto reqs = stub.requests();
  for (size_t i = reqs.size() - 4; i < reqs.size(); ++i) after.insert(reqs[i].remote_port);
  for (int port : after) EXPECT_TRUE(before.contains(port));
}

}  // namespace
}  // namespace vokari::http
