/*
 * Sends HTTP requests through libcurl. A pool of easy handles is shared across threads, and a
 * share handle holds DNS and TLS session data. send first refuses header-bound text that contains
 * line breaks or NUL bytes. It then checks a handle out of the pool and sets it up from the
 * Request and the client's options. After the transfer it maps the outcome to a Response or a
 * Failure and returns the handle to the pool. The body either builds up in a string or goes piece
 * by piece to the request's sink, and take_body enforces any byte limit.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <utility>

namespace vokari::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so call_once runs it only on the first call, however many
  // clients are created.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Where the body goes, and why it stopped when it did.
struct BodyTarget {
  std::string* body;
  const std::function<bool(std::string_view)>* sink;
  // The request's byte limit. None means no limit.
  std::optional<uint64_t> max;
  // Counts every byte offered, including the chunk that crosses the limit.
  uint64_t received = 0;
  bool too_large = false;
  bool aborted = false;
};

size_t take_body(char* data, size_t size, size_t n, void* user) {
  auto* target = static_cast<BodyTarget*>(user);
  const size_t bytes = size * n;
  target->received += bytes;
  // Example with max 1000: chunks of 600 and then 500 bring received to 1100, so the second chunk
  // is refused.
  if (target->max && target->received > *target->max) {
    target->too_large = true;
    // Returning fewer bytes than were offered makes libcurl stop the transfer with a write error.
    // The flags tell send which cause it was.
    return 0;
  }
  // A sink that is set takes the data. Otherwise the data builds up in body.
  if (*target->sink) {
    if (!(*target->sink)(std::string_view(data, bytes))) {
      target->aborted = true;
      return 0;
    }
  } else {
    target->body->append(data, bytes);
  }
  return bytes;
}

std::string describe(CURLcode code, const char* error_buffer) {
  std::string message = curl_easy_strerror(code);
  std::string detail = error_buffer;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty()) message += ": " + detail;
  return message;
}

// Text that goes into a header line must not be able to end it.
bool header_safe(std::string_view text) {
  // The length is given explicitly so that NUL is part of the set. A plain literal would end at
  // it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

FailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return FailureKind::Builder;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::Timeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return FailureKind::Redirect;
    // Every code not listed, including write errors, counts as a send failure.
    default:
      return FailureKind::Send;
  }
}

struct Slist {
  curl_slist* head = nullptr;
  ~Slist() { curl_slist_free_all(head); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(head, line.c_str());
    // On failure curl_slist_append returns null and leaves the old list intact, so head is kept
    // for the destructor to free.
    if (!next) return false;
    head = next;
    return true;
  }
};

struct Mime {
  curl_mime* mime = nullptr;
  ~Mime() { curl_mime_free(mime); }
};

}  // namespace

// DNS answers and TLS sessions live in a share handle (guarded by one mutex per
// kind of data). Connections live in easy handles: an idle handle keeps its
// open connection, and the pool hands the most recently used one to the next
// request on any thread. This keeps each connection cache on one thread at a
// time, which libcurl requires.
struct Client::Impl {
  ClientOptions options;
  CURLSH* share = nullptr;
  // One mutex for each curl_lock_data kind, indexed by that value in lock and unlock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  struct Idle {
    CURL* handle;
    SteadyClock::time_point since;
  };
  std::mutex pool_mutex;
  std::vector<Idle> idle;

  ~Impl() {
    for (auto& entry : idle) curl_easy_cleanup(entry.handle);
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<size_t>(data)).unlock();
  }

  // Handles idle for longer than the idle time-out are closed, not reused.
  void prune_locked(SteadyClock::time_point now) {
    std::erase_if(idle, [&](const Idle& entry) {
      // With an idle time-out of 60 s, a handle checked in 61 s ago is closed here, and one
      // checked in 59 s ago stays.
      if (now - entry.since < options.idle_timeout) return false;
      curl_easy_cleanup(entry.handle);
      return true;
    });
  }

  CURL* checkout() {
    {
      std::lock_guard guard(pool_mutex);
      prune_locked(SteadyClock::now());
      if (!idle.empty()) {
        // Takes from the back, which is the most recently checked-in handle and so the one whose
        // connection is most likely still open.
        CURL* handle = idle.back().handle;
        idle.pop_back();
        return handle;
      }
    }
    // Created outside the pool lock. It may return null, which send reports as out of memory.
    return curl_easy_init();
  }

  void checkin(CURL* handle) {
    // curl_easy_reset clears the options, including pointers into send's local buffers, but keeps
    // the handle's connection cache.
    curl_easy_reset(handle);  // keeps the live connection
    std::lock_guard guard(pool_mutex);
    auto now = SteadyClock::now();
    prune_locked(now);
    // A full pool closes the handle together with its connection.
    if (static_cast<long>(idle.size()) >= options.max_idle_per_host) {
      curl_easy_cleanup(handle);
      return;
    }
    idle.push_back({handle, now});
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(const ClientOptions& options) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->share = curl_share_init();
  if (!impl->share) return fail("kunne ikke oprette HTTP-klient");
  // The && chain stops at the first option that fails.
  bool ok = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
                CURLSHE_OK;
  if (!ok) return fail("kunne ikke oprette HTTP-klient");
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

std::expected<Response, Failure> Client::send(const Request& request) {
  auto refuse = [](std::string message) {
    return std::unexpected(Failure{FailureKind::Builder, std::move(message)});
  };
  // A NUL byte would cut the URL short, because libcurl receives it through c_str.
  if (request.url.find('\0') != std::string::npos) return refuse("URL rejected: NUL byte");
  if (request.bearer && !header_safe(*request.bearer))
    return refuse("invalid Authorization header value");
  for (const auto& part : request.form) {
    if (part.content_type && !header_safe(*part.content_type))
      return refuse("invalid content type of form part");
  }
  // The method may go into a request line through CURLOPT_CUSTOMREQUEST, so it gets the same check
  // as headers.
  if (!header_safe(request.method) || request.method.empty())
    return refuse("invalid request method");

  CURL* h = impl_->checkout();
  if (!h) return std::unexpected(Failure{FailureKind::Send, "Out of memory"});

  const auto& o = impl_->options;
  // Zero-filled, so describe reads an empty detail when libcurl wrote nothing.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  std::string body;
  BodyTarget target{&body, &request.sink, request.max_body};
  Slist headers;
  Mime mime;
  CURLcode setup = CURLE_OK;
  // Keeps the first failing code and skips every option after it.
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };

  set(CURLOPT_ERRORBUFFER, error_buffer.data());
  set(CURLOPT_SHARE, impl_->share);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  set(CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, request.max_redirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count() * 1000));
  // A request's own time-out replaces the client's default.
  const auto total = request.timeout.value_or(o.request_timeout);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(total).count()));
  if (request.max_body) {
    // Refuses a declared length at once; take_body counts the rest.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body));
  }
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_timeout.count()));
  set(CURLOPT_MAXCONNECTS, 1L);  // one connection per pooled handle
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.keepalive_idle.count()));
  set(CURLOPT_WRITEFUNCTION, &take_body);
  set(CURLOPT_WRITEDATA, &target);

  // An empty Expect header stops libcurl from sending "Expect: 100-continue", so bodies go out
  // without waiting for an interim reply.
  bool headers_ok = headers.add("Expect:");
  if (request.bearer) headers_ok = headers_ok && headers.add("Authorization: Bearer " + *request.bearer);

  if (!request.form.empty()) {
    // The MIME structure belongs to handle h. Any failure while building it becomes the setup
    // error.
    mime.mime = curl_mime_init(h);
    if (!mime.mime) setup = CURLE_OUT_OF_MEMORY;
    for (const auto& part : request.form) {
      if (setup != CURLE_OK) break;
      curl_mimepart* p = curl_mime_addpart(mime.mime);
      if (!p) {
        setup = CURLE_OUT_OF_MEMORY;
        break;
      }
      setup = curl_mime_name(p, part.name.c_str());
      if (setup == CURLE_OK) setup = curl_mime_data(p, part.data.data(), part.data.size());
      if (setup == CURLE_OK && part.file_name)
        setup = curl_mime_filename(p, part.file_name->c_str());
      if (setup == CURLE_OK && part.content_type)
        setup = curl_mime_type(p, part.content_type->c_str());
    }
    set(CURLOPT_MIMEPOST, mime.mime);
  } else if (request.json_body) {
    headers_ok = headers_ok && headers.add("Content-Type: application/json");
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    set(CURLOPT_COPYPOSTFIELDS, request.json_body->c_str());
  } else if (request.method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_COPYPOSTFIELDS, "");
  }
  // A plain GET uses HTTPGET. Every other method except POST, including a GET that carries a body,
  // is sent as a custom request.
  if (request.method == "GET" && request.form.empty() && !request.json_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST") {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // A failed header append is reported as out of memory once every option has been tried.
  if (!headers_ok) setup = CURLE_OUT_OF_MEMORY;
  set(CURLOPT_HTTPHEADER, headers.head);

  std::expected<Response, Failure> result;
  if (setup != CURLE_OK) {
    result = std::unexpected(Failure{FailureKind::Builder, describe(setup, error_buffer.data())});
  } else {
    CURLcode code = curl_easy_perform(h);
    long status = 0;
    // status stays 0 when no response line arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    FailureKind kind = kind_of(code);
    // Checked first, because a refused chunk also makes libcurl report a write error.
    if (target.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      result = std::unexpected(Failure{
          FailureKind::TooLarge,
          "the body is larger than " + std::to_string(request.max_body.value_or(0)) + " bytes"});
    } else if (target.aborted) {
      result = std::unexpected(Failure{FailureKind::Aborted, "the body could not be stored"});
    } else if (code == CURLE_OK) {
      result = Response{.status = status, .body = std::move(body), .body_error = std::nullopt};
    } else if (status > 0 && kind != FailureKind::Builder && kind != FailureKind::Redirect) {
      // The status line arrived; what failed was reading the rest, so the
      // part that came is no body.
      result = Response{.status = status,
                        .body = {},
                        .body_error = describe(code, error_buffer.data())};
    } else {
      result = std::unexpected(Failure{kind, describe(code, error_buffer.data())});
    }
  }
  // Every path after checkout returns the handle here, including the paths where setup failed.
  impl_->checkin(h);
  return result;
}

}  // namespace vokari::http
