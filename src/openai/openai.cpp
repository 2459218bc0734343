/*
 * Builds requests for chat completions, audio transcription and key checks against an OpenAI-style
 * HTTP API, sends them through a shared http::Client and turns the replies into results. Chat and
 * transcription pass a request-building lambda to send_with_retry, which repeats the send once
 * after a failure before any reply. read_reply then accepts only a 2xx status with a JSON body.
 * Any other status becomes an error through http_error. verify_key sends a single request without
 * retry and maps the outcome onto the KeyCheck variant.
 */
#include "openai/openai.h"

#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <utility>

#include "core/json.h"
#include "core/unicode.h"

namespace vokari::openai {

namespace {

using namespace std::chrono_literals;

// Pause before the one repeat in send_with_retry; a second failure is returned as it is.
constexpr auto kRetryPause = 400ms;

// One row of kReasons, which status_text searches linearly.
struct Reason {
  long code;
  const char* phrase;
};

// The registered status codes and their reason phrases.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// For example, 404 gives "404 Not Found", while a code absent from kReasons, such as 299, gets a
// placeholder phrase.
std::string status_text(long status) {
  for (const auto& r : kReasons) {
    if (r.code == status) return std::to_string(status) + " " + r.phrase;
  }
  return std::to_string(status) + " <unknown status code>";
}

// Token characters of the HTTP header grammar; space, ';', '/', '=', '"' and bytes above 0x7F all
// end a token.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Returns the index just past the run of token characters from i, or i itself when there is none;
// callers compare it with i to detect an empty token.
size_t token_end(std::string_view s, size_t i) {
  while (i < s.size() && is_tchar(s[i])) ++i;
  return i;
}

// Skips only spaces and tabs, and returns s.size() when nothing but blanks remains.
size_t skip_ows(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) )
bool valid_mime(std::string_view s) {
  // For example, "audio/webm; codecs=opus" passes, while "audio/", "/webm" and "audio/webm " fail;
  // a trailing blank with no ';' after it is refused.
  size_t i = token_end(s, 0);
  if (i == 0 || i >= s.size() || s[i] != '/') return false;
  size_t j = token_end(s, i + 1);
  if (j == i + 1) return false;
  i = j;
  while (i < s.size()) {
    i = skip_ows(s, i);
    if (i >= s.size() || s[i] != ';') return false;
    i = skip_ows(s, i + 1);
    j = token_end(s, i);
    // A parameter needs a non-empty name directly followed by '=', so blanks around '=' are
    // refused.
    if (j == i || j >= s.size() || s[j] != '=') return false;
    i = j + 1;
    // A backslash makes the next byte part of the value, so \" does not close the string; control
    // bytes other than tab are refused.
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\') {
          // A backslash as the last byte leaves nothing to escape, so the value cannot be closed.
          if (++i >= s.size()) return false;
        } else if (c < 0x20 && c != '\t') {
          return false;
        }
        ++i;
      }
      if (!closed) return false;
    } else {
      // An unquoted value must be a non-empty token; after it the loop expects blanks and then
      // another ';' or the end.
      j = token_end(s, i);
      if (j == i) return false;
      i = j;
    }
  }
  return true;
}

// Builder, Redirect, TooLarge and Aborted failures are not repeated.
bool retryable(http::FailureKind kind) {
  return kind == http::FailureKind::Connect || kind == http::FailureKind::Timeout ||
         kind == http::FailureKind::Send;
}

// Sends the request built by `build`; one repeat after a pause when the first
// send failed before any reply. A reply, whatever its status, is never repeated.
std::expected<http::Response, http::Failure> send_with_retry(
    http::Client& client, const std::function<http::Request()>& build) {
  // build() runs once per attempt, so each send gets a freshly built Request.
  auto first = client.send(build());
  // Any reply, whatever its status, and any failure that is not retryable are returned without a
  // repeat.
  if (first || !retryable(first.error().kind)) return first;
  std::this_thread::sleep_for(kRetryPause);
  return client.send(build());
}

// The parsed JSON of a 2xx reply, or the error of any other outcome.
Result<json> read_reply(const std::expected<http::Response, http::Failure>& sent,
                        std::string_view label) {
  // The checks run in order: no reply, then a non-2xx status with its body passed to http_error,
  // then an unreadable body, then JSON parsing.
  if (!sent) return fail(sent.error().message);
  const http::Response& r = *sent;
  if (r.status < 200 || r.status > 299) {
    return fail(http_error(label, r.status, r.body));
  }
  // This is only reached for 2xx replies; for an error status with body_error set, http_error
  // receives the empty body instead.
  if (r.body_error) return fail(Error("error decoding response body", Error(*r.body_error)));
  // A parse exception is wrapped under the same outer message as a body that could not be read.
  try {
    return json::parse(r.body);
  } catch (const json::exception& e) {
    return fail(Error("error decoding response body", Error(e.what())));
  }
}

// A missing usage object, a missing field, or a value that is negative, fractional or not a number
// all count as zero.
uint64_t token_count(const json& usage, const char* name) {
  if (!usage.is_object()) return 0;
  auto it = usage.find(name);
  if (it == usage.end() || !it->is_number_unsigned()) return 0;
  return it->get<uint64_t>();
}

}  // namespace

// The system message comes before the user message, and response_format is present only in
// json_mode.
std::string chat_body(std::string_view model, float temperature, std::string_view system,
                      std::string_view user, bool json_mode) {
  json body;
  body["messages"] = json::array({
      json{{"content", system}, {"role", "system"}},
      json{{"content", user}, {"role", "user"}},
  });
  body["model"] = model;
  if (json_mode) body["response_format"] = json{{"type", "json_object"}};
  // The float is widened to double first, so 0.2f is stored as the nearest float value rather than
  // exactly 0.2.
  body["temperature"] = static_cast<double>(temperature);
  return dump(body);
}

// Returns the trimmed content of the first choice with its token counts; label names the call in
// error messages.
Result<ChatReply> chat_inner(http::Client& client, std::string_view base_url,
                             std::string_view key, std::string_view model, float temperature,
                             std::string_view system, std::string_view user, bool json_mode,
                             std::string_view label) {
  const std::string body = chat_body(model, temperature, system, user, json_mode);
  // The lambda captures body by reference, and both attempts reuse that same local string.
  auto build = [&] {
    return http::Request{.method = "POST",
                         .url = std::string(base_url) + "/chat/completions",
                         .bearer = std::string(key),
                         .json_body = body};
  };
  auto parsed = read_reply(send_with_retry(client, build), label);
  if (!parsed) return fail(std::move(parsed.error()));
  const json& j = *parsed;

  // The lambda walks choices[0].message.content. A missing level or a wrong type, including a null
  // content, leaves content null and fails with an unexpected-reply error.
  const json* content = nullptr;
  if (j.is_object()) {
    auto choices = j.find("choices");
    if (choices != j.end() && choices->is_array() && !choices->empty()) {
      const json& first = (*choices)[0];
      if (first.is_object()) {
        auto message = first.find("message");
        if (message != first.end() && message->is_object()) {
          auto c = message->find("content");
          if (c != message->end() && c->is_string()) content = &*c;
        }
      }
    }
  }
  if (!content) return fail("uventet svar fra " + std::string(label));

  ChatReply reply;
  reply.text = std::string(unicode::trim(content->get_ref<const std::string&>()));
  // Without usage, both counts stay zero.
  if (auto usage = j.find("usage"); usage != j.end()) {
    reply.prompt_tokens = token_count(*usage, "prompt_tokens");
    reply.completion_tokens = token_count(*usage, "completion_tokens");
  }
  return reply;
}

// Uploads the audio as multipart form data and returns the trimmed "text" field of the reply.
Result<std::string> transcribe(http::Client& client, std::string_view base_url,
                               std::string_view key, std::string_view model,
                               const std::optional<std::string>& language,
                               const std::optional<std::string>& prompt,
                               std::span<const uint8_t> audio, std::string_view file_name,
                               std::string_view mime) {
  // A mime that fails valid_mime is dropped, so the file part goes without a content type;
  // "audio/webm;codecs=opus" is kept, but "audio webm" is not.
  const std::optional<std::string> file_type =
      valid_mime(mime) ? std::optional<std::string>(mime) : std::nullopt;
  auto build = [&] {
    http::Request request{.method = "POST",
                          .url = std::string(base_url) + "/audio/transcriptions",
                          .bearer = std::string(key)};
    // The parts go in order: model, response_format, file, then language and prompt only when
    // given; the audio bytes are copied into the file part on each build.
    request.form.push_back({.name = "model", .data = std::string(model)});
    request.form.push_back({.name = "response_format", .data = "json"});
    request.form.push_back({.name = "file",
                            .data = std::string(audio.begin(), audio.end()),
                            .file_name = std::string(file_name),
                            .content_type = file_type});
    if (language) request.form.push_back({.name = "language", .data = *language});
    if (prompt) request.form.push_back({.name = "prompt", .data = *prompt});
    return request;
  };
  auto parsed = read_reply(send_with_retry(client, build), "transskription");
  if (!parsed) return fail(std::move(parsed.error()));
  const json& j = *parsed;
  // A reply that is not an object, and a missing or non-string text field, both give the same
  // unexpected-reply error.
  if (!j.is_object()) return fail("uventet svar fra transskription");
  auto text = j.find("text");
  if (text == j.end() || !text->is_string()) return fail("uventet svar fra transskription");
  return std::string(unicode::trim(text->get_ref<const std::string&>()));
}

// Probes the key once, with no retry, by listing the models at base_url.
KeyCheck verify_key(http::Client& client, std::string_view base_url, std::string_view key) {
  auto sent = client.send(http::Request{.method = "GET",
                                        .url = std::string(base_url) + "/models",
                                        .bearer = std::string(key)});
  // A failure before any reply becomes Network with the client's message.
  if (!sent) return key_check::Network{sent.error().message};
  const http::Response& r = *sent;
  // The order decides the result, so a 403 whose body contains insufficient_quota reports
  // NoCredit, and a 401 always reports Invalid.
  if (r.status >= 200 && r.status <= 299) return key_check::Ok{};
  if (r.status == 401) return key_check::Invalid{};
  if (r.status == 429 || r.body.find("insufficient_quota") != std::string::npos)
    return key_check::NoCredit{};
  return key_check::Http{static_cast<uint16_t>(r.status)};
}

// Two recognised cases get tailored advice; every other status combines the label, the status text
// and the raw body.
Error http_error(std::string_view label, long status, std::string_view body) {
  // This is matched by substring, so any 400 or 404 body containing "model" takes this branch.
  if ((status == 400 || status == 404) && body.find("model") != std::string_view::npos) {
    return Error("OpenAI kender ikke den valgte model (" + std::string(label) +
                 "). Den er måske ikke tilgængelig på din konto — vælg en anden under "
                 "Privatliv & model.");
  }
  // A 401 that mentions geography restrictions is reported as a data-residency setting, not as a
  // bad key.
  if (status == 401 && body.find("geography restrictions") != std::string_view::npos) {
    return Error(
        "EU-endpointet kræver at data residency er aktiveret i dit OpenAI-projekt. Skift til "
        "\"Standard cloud\" under Privatliv (din nøgle er gyldig), eller slå data residency til "
        "hos OpenAI.");
  }
  // For example, label "chat", status 500 and body "{}" give "chat fejlede (500 Internal Server
  // Error): {}".
  return Error(std::string(label) + " fejlede (" + status_text(status) + "): " +
               std::string(body));
}

}  // namespace vokari::openai
