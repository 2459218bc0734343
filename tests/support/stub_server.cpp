/*
 * Runs an HTTP server on loopback for tests. Each request, of any method and path, is logged and
 * then passed to the handler registered for its method and its path below /v1, or answered 404.
 * Handlers run on the worker threads outside the lock. A reply may be delayed, or the connection
 * may be closed without one. Tests read the log, or wait until enough requests for a path have
 * come.
 */
#include "support/stub_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <httplib.h>

#include "core/json.h"

namespace vokari::test {

namespace {

using Handler = std::function<StubReply(const RecordedRequest&)>;

// "/v1/chat" becomes "/chat" and "/v1" becomes "", while "/v1x" and other paths stay as they are.
std::string below_base(const std::string& path) {
  if (path.starts_with("/v1") && (path.size() == 3 || path[3] == '/')) return path.substr(3);
  return path;
}

int port_of(const sockaddr_in& a) { return ntohs(a.sin_port); }

// Shuts the server's end of the connection from the client's port (the
// library hands no socket to its handlers: it is found among this process's
// descriptors by its two ports).
void shut_connection(int server_port, int client_port) {
  std::error_code ec;
  // On error ec leaves the loop empty. Non-numeric entries are skipped, and descriptors that are
  // not IPv4 sockets fail the calls or the family check.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        local.sin_family != AF_INET || port_of(local) != server_port ||
        port_of(peer) != client_port) {
      continue;
    }
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
}

}  // namespace

// The mutex guards log, handlers and stopping; changed is signalled on each logged request and on
// stopping.
struct StubServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RecordedRequest> log;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  bool stopping = false;

  void serve(const httplib::Request& req, httplib::Response& res, RecordedRequest rec) {
    rec.method = req.method;
    rec.path = below_base(req.path);
    rec.content_type = req.get_header_value("Content-Type");
    rec.authorization = req.get_header_value("Authorization");
    rec.remote_port = req.remote_port;
    rec.at = std::chrono::steady_clock::now();

    Handler handler;
    {
      std::lock_guard lock(mutex);
      // The request is logged before its handler runs, so wait_for sees it even when the reply is
      // delayed.
      log.push_back(rec);
      auto it = handlers.find({rec.method, rec.path});
      // The handler is copied and then called after the lock is let go, so a handler may be slow
      // or may call on() or requests().
      if (it != handlers.end()) handler = it->second;
    }
    changed.notify_all();

    StubReply reply;
    if (!handler) {
      reply = {.status = 404,
               .body = "no stub for " + rec.method + " " + rec.path,
               .content_type = "text/plain"};
    } else {
      // A handler that throws is answered 500, with its message as the body.
      try {
        reply = handler(rec);
      } catch (const std::exception& e) {
        reply = {.status = 500, .body = std::string("stub handler threw: ") + e.what(),
                 .content_type = "text/plain"};
      }
    }

    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // The wait ends early once the destructor sets stopping, so a long delay does not hold it
      // up.
      changed.wait_for(lock, reply.delay, [&] { return stopping; });
    }
    if (reply.close_without_reply) {
      // The library's reply then fails to go out, and it closes the socket.
      shut_connection(port, rec.remote_port);
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    res.set_content(reply.body, reply.content_type.c_str());
  }

  void serve_with_body(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    RecordedRequest rec;
    if (req.is_multipart_form_data()) {
      // The header callback opens a new part and the content callback appends to the latest one;
      // data that comes before any part is dropped.
      reader(
          [&](const httplib::MultipartFormData& part) {
            rec.parts.push_back({part.name, part.filename, part.content_type, ""});
            return true;
          },
          [&](const char* data, size_t n) {
            if (!rec.parts.empty()) rec.parts.back().data.append(data, n);
            return true;
          });
    } else {
      reader([&](const char* data, size_t n) {
        rec.body.append(data, n);
        return true;
      });
    }
    serve(req, res, std::move(rec));
  }
};

StubServer::StubServer() : StubServer(0) {}

StubServer::StubServer(int port) : impl_(std::make_unique<Impl>()) {
  // A reply written to a connection the client has closed must not end the
  // test program.
  ::signal(SIGPIPE, SIG_IGN);
  auto& s = impl_->server;
  // Behave like a real API host: connections stay open across many requests,
  // and idle kept-alive connections do not starve new ones of workers.
  s.new_task_queue = [] { return new httplib::ThreadPool(16); };
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(30);
  s.set_tcp_nodelay(true);
  int listen_fd = -1;
  // The hook runs while binding, which is how the listening socket's descriptor becomes known.
  s.set_socket_options([&listen_fd](int fd) {
    httplib::default_socket_options(fd);
    listen_fd = fd;
  });
  const std::string any = ".*";
  // The pattern ".*" matches every path, so unregistered paths reach serve and get its 404.
  s.Get(any, [this](const httplib::Request& req, httplib::Response& res) {
    impl_->serve(req, res, RecordedRequest{});
  });
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    impl_->serve_with_body(req, res, reader);
  };
  s.Post(any, with_body);
  s.Put(any, with_body);
  s.Patch(any, with_body);
  s.Delete(any, with_body);

  if (port > 0) {
    // A fixed port that is taken throws instead of falling back to another port.
    if (!s.bind_to_port("127.0.0.1", port)) throw std::runtime_error("stub server: port taken");
    impl_->port = port;
  } else {
    impl_->port = s.bind_to_any_port("127.0.0.1");
  }
  if (impl_->port <= 0) throw std::runtime_error("stub server: no free port");
  // The library listens with a tiny backlog; a burst of parallel connects would
  // then wait for SYN retransmission.
  if (listen_fd >= 0) ::listen(listen_fd, SOMAXCONN);
  // listen_after_bind blocks, so it runs on its own thread; the loop below returns once the server
  // is running.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Ends delayed replies first, so stop and join do not wait out their delays.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string StubServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/v1";
}

int StubServer::port() const { return impl_->port; }

void StubServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // A later registration replaces an earlier one for the same method and path.
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void StubServer::reply(std::string method, std::string path, StubReply fixed) {
  on(std::move(method), std::move(path), [fixed](const RecordedRequest&) { return fixed; });
}

std::vector<RecordedRequest> StubServer::requests() {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller can read it while requests keep coming.
  return impl_->log;
}

size_t StubServer::count(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  size_t n = 0;
  // Paths are compared with the /v1 base stripped, so the test asks for "/chat", not "/v1/chat".
  for (const auto& r : impl_->log) n += r.path == path ? 1 : 0;
  return n;
}

bool StubServer::wait_for(const std::string& path, size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Checked again on each logged request; false when fewer than n came within the timeout.
  return impl_->changed.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& r : impl_->log) seen += r.path == path ? 1 : 0;
    return seen >= n;
  });
}

StubReply StubServer::transcript(std::string text) {
  // The body is the JSON object {"text": text}, and the other fields keep StubReply's defaults.
  return {.body = dump(json{{"text", std::move(text)}})};
}

StubReply StubServer::chat(std::string content, uint64_t prompt_tokens,
                           uint64_t completion_tokens) {
  json message{{"role", "assistant"}, {"content", std::move(content)}};
  // One choice at index 0 holding the assistant message, and usage with the two token counts.
  json body{{"choices", json::array({json{{"index", 0}, {"message", message}}})},
            {"usage",
             {{"prompt_tokens", prompt_tokens}, {"completion_tokens", completion_tokens}}}};
  return {.body = dump(body)};
}

std::string refused_base_url() {
  // A socket that is bound but never listens holds its port for the whole run,
  // so a connection there is refused and no other test can take the port.
  static const int port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("refused_base_url: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets bind pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd);
      throw std::runtime_error("refused_base_url: bind");
    }
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  return "http://127.0.0.1:" + std::to_string(port) + "/v1";
}

}  // namespace vokari::test
