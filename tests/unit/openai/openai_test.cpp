/*
 * Exercises the chat, transcription and key-check calls against a local StubServer that records
 * every request, checking the exact bytes sent, how each reply shape is read, which failures are
 * repeated and how error texts are worded. Most tests build a client, register a canned reply or
 * handler for a method and path, call the function under test, then inspect `stub.requests()` or
 * `stub.count(path)`. The stub's paths are matched relative to its base URL, so a base written
 * another way changes the path it sees. Retry tests lean on timing: a repeat is expected at least
 * 400 ms after a failed first attempt, and time-out tests shorten the client's request time-out to
 * one second.
 */
#include "openai/openai.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/stub_server.h"

namespace vokari::openai {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::StubReply;
using test::StubServer;

// Key sent as the bearer token; several tests search error chains and messages for it to show it
// is not copied into them.
constexpr char kKey[] = "sk-proj-SECRET123";

// Default options unless a test needs a shorter request time-out; EXPECT_TRUE records a failed
// creation without stopping the test.
std::shared_ptr<http::Client> client(http::ClientOptions options = {}) {
  auto c = http::Client::create(options);
  EXPECT_TRUE(c.has_value());
  return *c;
}

// Fixes every chat argument but the client and base: zero temperature, JSON mode off, and
// "tekstrensning" as the request's name, which reappears in error texts such as "tekstrensning
// fejlede (500 ...)".
Result<ChatReply> clean(http::Client& c, const std::string& base) {
  return chat_inner(c, base, kKey, "gpt-4.1-mini", 0.0f, "sys", "hej", false, "tekstrensning");
}

// Copies the characters unchanged into the byte vector that transcribe takes as audio.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The body is compact JSON with keys in alphabetical order at every level, quote and newline
// escaped and non-ASCII kept as is; the float temperature is widened to double before printing, so
// 0.3f comes out as 0.30000001192092896.
TEST(ChatBody, IsCompactSortedWithWidenedTemperature) {
  EXPECT_EQ(chat_body("gpt-4o-mini", 0.3f, "Du er \"AI\"\n", "Hvad er æøå?", false),
            R"({"messages":[{"content":"Du er \"AI\"\n","role":"system"},)"
            R"({"content":"Hvad er æøå?","role":"user"}],"model":"gpt-4o-mini",)"
            R"("temperature":0.30000001192092896})");
  // Empty prompts still give both messages, and the JSON flag adds response_format in its sorted
  // place between model and temperature; 0.0f prints as 0.0.
  EXPECT_EQ(chat_body("m", 0.0f, "", "", true),
            R"({"messages":[{"content":"","role":"system"},{"content":"","role":"user"}],)"
            R"("model":"m","response_format":{"type":"json_object"},"temperature":0.0})");
}

TEST(ChatInner, SendsTheBodyAndReadsTheReply) {
  StubServer stub;
  // A reply whose content has leading spaces and a trailing newline, with prompt and completion
  // counts 31 and 7.
  stub.reply("POST", "/chat/completions", StubServer::chat("  Renset tekst.\n", 31, 7));
  auto c = client();
  auto r = chat_inner(*c, stub.base_url(), kKey, "gpt-4o-mini", 0.3f, "sys", "usr", true,
                      "påmindelse");
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  // The content is trimmed of surrounding whitespace before it is returned.
  EXPECT_EQ(r->text, "Renset tekst.");
  EXPECT_EQ(r->prompt_tokens, 31u);
  EXPECT_EQ(r->completion_tokens, 7u);

  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/chat/completions");
  EXPECT_EQ(reqs[0].content_type, "application/json");
  EXPECT_EQ(reqs[0].authorization, std::string("Bearer ") + kKey);
  // chat_inner sends exactly what chat_body builds from the same arguments.
  EXPECT_EQ(reqs[0].body, chat_body("gpt-4o-mini", 0.3f, "sys", "usr", true));
}

// The base is not normalised: a trailing slash yields a doubled slash in the path the server sees.
TEST(ChatInner, BaseUrlIsUsedAsGiven) {
  StubServer stub;
  stub.reply("POST", "//chat/completions", StubServer::chat("ok"));
  auto c = client();
  ASSERT_TRUE(clean(*c, stub.base_url() + "/").has_value());
  EXPECT_EQ(stub.count("//chat/completions"), 1u);
}

// One reply body and what reading it must give; a missing text means the call must fail with
// `error`, and counts default to 0.
struct ReplyCase {
  const char* name;
  std::string body;
  std::optional<std::string> text;  // none: the request fails
  uint64_t prompt = 0, completion = 0;
  std::string error = "uventet svar fra tekstrensning";
};

// Missing usage or counts that are negative or written as 2.0 read as 0 while the text still comes
// through; a lone count fills only its own field. Null content, missing or empty choices and a
// non-object top level give the generic message; a body that is not JSON gives the decoding error
// instead.
TEST(ChatInner, ReadsRepliesOfEveryShape) {
  const std::vector<ReplyCase> cases = {
      {"no usage", R"({"choices":[{"message":{"content":"a"}}]})", "a"},
      {"tokens not unsigned",
       R"({"choices":[{"message":{"content":"a"}}],)"
       R"("usage":{"prompt_tokens":-3,"completion_tokens":2.0}})",
       "a"},
      {"one count", R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":9}})",
       "a", 9, 0},
      {"null content", R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
      {"no choices", R"({"usage":{"prompt_tokens":1}})", std::nullopt},
      {"empty choices", R"({"choices":[]})", std::nullopt},
      {"top-level array", R"([1,2])", std::nullopt},
      {"not json", "<html>oops</html>", std::nullopt, 0, 0, "error decoding response body"},
  };
  StubServer stub;
  auto c = client();
  for (const auto& rc : cases) {
    // Replacing the reply for the path lets one server and one client serve every case in turn.
    stub.reply("POST", "/chat/completions", {.body = rc.body});
    auto r = clean(*c, stub.base_url());
    if (rc.text) {
      ASSERT_TRUE(r.has_value()) << rc.name << ": " << r.error().chain();
      EXPECT_EQ(r->text, *rc.text) << rc.name;
      EXPECT_EQ(r->prompt_tokens, rc.prompt) << rc.name;
      EXPECT_EQ(r->completion_tokens, rc.completion) << rc.name;
    } else {
      ASSERT_FALSE(r.has_value()) << rc.name;
      EXPECT_EQ(r.error().message(), rc.error) << rc.name;
    }
  }
}

// An error status is not retried, and the message is "<name> fejlede (<code> <reason>): <body>".
TEST(ChatInner, ErrorStatusIsNotRepeatedAndNamesTheRequest) {
  StubServer stub;
  stub.reply("POST", "/chat/completions",
             {.status = 500, .body = "{\"error\":\"kaput\"}"});
  auto c = client();
  auto r = clean(*c, stub.base_url());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "tekstrensning fejlede (500 Internal Server Error): {\"error\":\"kaput\"}");
  // Exactly one request: the 500 reply was not sent a second time.
  EXPECT_EQ(stub.count("/chat/completions"), 1u);
}

// Two statuses get their own texts: a 404 saying the model does not exist names the request in the
// unknown-model text, and a 401 mentioning geography restrictions gives the EU text.
TEST(ChatInner, UnknownModelAndGeographyTexts) {
  StubServer stub;
  auto c = client();
  stub.reply("POST", "/chat/completions",
             {.status = 404, .body = R"({"error":{"message":"The model `x` does not exist"}})"});
  auto r = clean(*c, stub.base_url());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "OpenAI kender ikke den valgte model (tekstrensning). Den er måske ikke tilgængelig "
            "på din konto — vælg en anden under Privatliv & model.");

  stub.reply("POST", "/chat/completions",
             {.status = 401, .body = "blocked due to geography restrictions"});
  r = clean(*c, stub.base_url());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("EU-endpointet kræver")) << r.error().message();
}

// A server that is not there at first and comes up shortly after: the first
// attempt is refused, the repeat 400 ms later finds it.
TEST(ChatInner, RefusedConnectionIsRepeatedOnce) {
  // The address is zeroed, so binding asks the kernel for a free loopback port; getsockname reads
  // the chosen port back. The socket is bound but never listens, so connections to it are refused
  // while it also keeps the port taken until it is closed.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  // Same form as the stub's own base URL, so the late server answers this base at
  // /chat/completions.
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/v1";

  // Declared outside the thread so the server outlives the lambda and can be checked after the
  // join.
  std::unique_ptr<StubServer> late;
  auto c = client();
  // The refused attempt is over within a millisecond; the repeat comes 400 ms
  // later. Coming up in between leaves a wide margin either way.
  std::thread starter([&] {
    std::this_thread::sleep_for(150ms);
    ::close(fd);
    // Binds the port that closing the placeholder socket just freed.
    late = std::make_unique<StubServer>(port);
    late->reply("POST", "/chat/completions", StubServer::chat("fint"));
  });
  auto r = clean(*c, base);
  // Joining first makes the thread's assignment to `late` visible before it is read below.
  starter.join();
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->text, "fint");
  // Only the repeat reached a server; the refused attempt never did.
  EXPECT_EQ(late->count("/chat/completions"), 1u);
}

// Both attempts refused: the client's connection error is returned as the message.
TEST(ChatInner, TwoRefusalsGiveTheConnectionError) {
  auto c = client();
  auto r = clean(*c, test::refused_base_url());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("Couldn't connect to server"))
      << r.error().message();
  // The whole error chain, not just the top message, is free of the key.
  EXPECT_EQ(r.error().chain().find(kKey), std::string::npos);
}

// The first handler call is delayed 3 s past the 1 s time-out, so only the repeat answers and two
// requests arrive.
TEST(ChatInner, TimeOutIsRepeatedButNeverTwice) {
  StubServer stub;
  std::atomic<int> calls{0};
  stub.on("POST", "/chat/completions", [&](const RecordedRequest&) {
    StubReply reply = StubServer::chat("efter");
    // The counter is atomic because the handler runs on the server's side, not the test's thread.
    if (++calls == 1) reply.delay = 3s;
    return reply;
  });
  auto c = client({.request_timeout = 1s});
  auto r = clean(*c, stub.base_url());
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->text, "efter");
  EXPECT_EQ(stub.count("/chat/completions"), 2u);

  // Both attempts time out: two requests, then the client's time-out error.
  stub.reply("POST", "/chat/completions", {.body = "{}", .delay = 3s});
  // Earlier requests stay recorded, so only the increase is counted.
  auto before = stub.count("/chat/completions");
  r = clean(*c, stub.base_url());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("Timeout was reached")) << r.error().message();
  EXPECT_EQ(stub.count("/chat/completions") - before, 2u);
}

// Warm-ups leave kept-alive connections in the pool; the server reads the
// upload and closes its connection without a reply, perhaps having billed it.
// The upload goes once more, 400 ms later, on a new connection, with the same
// bytes, and never a third time.
TEST(Transcribe, AFailedFirstUploadIsRepeatedOnceWithTheSameBytes) {
  // Explicit length of 28 keeps the bytes after the first embedded NUL.
  const std::string audio("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0", 28);
  // First drops only upload 1; Every drops all uploads; OnAKeptAliveConnection drops any upload
  // arriving on a connection that carried an earlier request.
  enum class Drop { First, Every, OnAKeptAliveConnection };
  struct Case {
    const char* name;
    int warm_ups;  // kept-alive connections in the pool before the upload
    Drop drop;
    bool ok;
  };
  // With two warm-ups both pooled connections are stale, yet the repeat still succeeds because it
  // goes on a new connection.
  const Case cases[] = {
      {"the first upload is dropped", 1, Drop::First, true},
      {"every upload is dropped", 1, Drop::Every, false},
      {"every kept-alive connection has gone stale", 2, Drop::OnAKeptAliveConnection, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    StubServer stub;
    // The delay keeps concurrent warm-ups in flight together, so each needs a connection of its
    // own and all stay in the pool.
    stub.reply("GET", "/models", {.body = "{}", .delay = 100ms});
    std::atomic<int> uploads{0};
    stub.on("POST", "/audio/transcriptions", [&](const RecordedRequest& req) {
      const int n = ++uploads;
      // The list already ends with this upload, so it is removed before looking for an earlier
      // request from the same client port.
      auto earlier = stub.requests();
      earlier.pop_back();
      const bool kept_alive = std::any_of(earlier.begin(), earlier.end(), [&](const auto& r) {
        return r.remote_port == req.remote_port;
      });
      const bool drop = tc.drop == Drop::Every || (tc.drop == Drop::First && n == 1) ||
                        (tc.drop == Drop::OnAKeptAliveConnection && kept_alive);
      // Closing without a reply is the server reading the upload and hanging up.
      return drop ? StubReply{.close_without_reply = true} : StubServer::transcript("hej");
    });
    auto c = client();
    std::vector<std::thread> warm_ups;
    for (int i = 0; i < tc.warm_ups; ++i) {
      // Each warm-up runs on its own thread so they overlap.
      warm_ups.emplace_back([&] { (void)c->send({.method = "GET", .url = stub.base_url() + "/models"}); });
    }
    for (auto& t : warm_ups) t.join();
    // All warm-ups reached the server before the upload starts.
    ASSERT_EQ(stub.count("/models"), static_cast<size_t>(tc.warm_ups));

    auto r = transcribe(*c, stub.base_url(), kKey, "gpt-4o-transcribe", "da", std::nullopt,
                        bytes(audio), "audio.wav", "audio/wav");
    EXPECT_EQ(r.has_value(), tc.ok) << (r ? *r : r.error().chain());
    if (tc.ok && r) {
      EXPECT_EQ(*r, "hej");
    }
    std::vector<RecordedRequest> sent;
    for (auto& req : stub.requests()) {
      if (req.path == "/audio/transcriptions") sent.push_back(req);
    }
    // In every case exactly two uploads are made: a success after one drop, a failure after two.
    ASSERT_EQ(sent.size(), 2u) << "exactly two uploads";
    // A different client port shows the repeat used a fresh connection rather than another pooled
    // one.
    EXPECT_NE(sent[1].remote_port, sent[0].remote_port);
    EXPECT_GE(sent[1].at - sent[0].at, 400ms);
    for (const RecordedRequest& upload : sent) {
      // Model, response format, file and language, in that order; both uploads carry the same
      // audio bytes.
      ASSERT_EQ(upload.parts.size(), 4u);
      EXPECT_EQ(upload.parts[2].name, "file");
      EXPECT_EQ(upload.parts[2].data, audio);
      EXPECT_EQ(upload.parts[3].data, "da");
    }
  }
}

// A base written without its scheme would go out as plain http with the key.
TEST(Endpoint, ABaseThatIsNotHttpOrHttpsIsRefusedBeforeSending) {
  // Bases without a scheme, protocol-relative, with another scheme or with a leading space are
  // each turned away with the same text by chat, transcribe and verify_key, the last reporting it
  // as a Network outcome.
  StubServer stub;
  stub.reply("POST", "/chat/completions", StubServer::chat("ok"));
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("ok"));
  stub.reply("GET", "/models", {.body = "{}"});
  const std::string host = "127.0.0.1:" + std::to_string(stub.port()) + "/v1";
  const std::string refused = "Endpoint skal starte med https:// eller http://.";
  auto c = client();
  for (const std::string& base : {host, "//" + host, "ftp://" + host, " http://" + host}) {
    SCOPED_TRACE(base);
    auto chat = clean(*c, base);
    ASSERT_FALSE(chat.has_value());
    EXPECT_EQ(chat.error().message(), refused);
    auto heard = transcribe(*c, base, kKey, "m", std::nullopt, std::nullopt, bytes("x"),
                            "audio.wav", "audio/wav");
    ASSERT_FALSE(heard.has_value());
    EXPECT_EQ(heard.error().message(), refused);
    auto check = verify_key(*c, base, kKey);
    ASSERT_TRUE(std::holds_alternative<key_check::Network>(check));
    EXPECT_EQ(std::get<key_check::Network>(check).message, refused);
  }
  // None of the refused bases produced a request.
  EXPECT_TRUE(stub.requests().empty());

  // The scheme is not case-sensitive.
  ASSERT_TRUE(clean(*c, "HTTP://" + host));
  EXPECT_EQ(stub.count("/chat/completions"), 1u);
}

// Expected part names in order, and the file part's content type; empty when the given mime is not
// type/subtype.
struct FormCase {
  const char* name;
  std::optional<std::string> language, prompt;
  std::string mime;
  std::vector<std::string> names;
  std::string file_type;
};

// The order is fixed: model, response_format, file, then language and prompt only when given. A
// mime with parameters passes through verbatim; "not a mime" and "audio/" leave the file part
// without a content type.
TEST(Transcribe, SendsThePartsInOrder) {
  const std::vector<FormCase> cases = {
      {"all", "da", "Dansk tale. Vokari", "audio/wav",
       {"model", "response_format", "file", "language", "prompt"}, "audio/wav"},
      {"no language", std::nullopt, "Dansk tale.", "audio/mp4",
       {"model", "response_format", "file", "prompt"}, "audio/mp4"},
      {"neither", std::nullopt, std::nullopt, "video/webm; codecs=\"opus\"",
       {"model", "response_format", "file"}, "video/webm; codecs=\"opus\""},
      {"bad mime", "en", std::nullopt, "not a mime", {"model", "response_format", "file", "language"},
       ""},
      {"no subtype", std::nullopt, std::nullopt, "audio/", {"model", "response_format", "file"},
       ""},
  };
  StubServer stub;
  stub.reply("POST", "/audio/transcriptions", StubServer::transcript("hej"));
  auto c = client();
  // Explicit length keeps the embedded NULs and high bytes, so any text handling of the file part
  // would show up.
  const std::string audio("RIFF\0\0\x7f\x80WAVE", 12);
  for (const auto& fc : cases) {
    // Remembers the count so each case checks only its own request.
    auto before = stub.requests().size();
    auto r = transcribe(*c, stub.base_url(), kKey, "gpt-4o-transcribe", fc.language, fc.prompt,
                        bytes(audio), "audio.wav", fc.mime);
    ASSERT_TRUE(r.has_value()) << fc.name << ": " << r.error().chain();
    auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), before + 1) << fc.name;
    const auto& req = reqs.back();
    EXPECT_EQ(req.authorization, std::string("Bearer ") + kKey);
    std::vector<std::string> names;
    for (const auto& p : req.parts) names.push_back(p.name);
    EXPECT_EQ(names, fc.names) << fc.name;
    EXPECT_EQ(req.parts[0].data, "gpt-4o-transcribe");
    EXPECT_EQ(req.parts[1].data, "json");
    EXPECT_EQ(req.parts[2].filename, "audio.wav");
    EXPECT_EQ(req.parts[2].data, audio);
    EXPECT_EQ(req.parts[2].content_type, fc.file_type) << fc.name;
    // Optional parts follow the file at index 3, language before prompt.
    size_t i = 3;
    if (fc.language) {
      EXPECT_EQ(req.parts[i++].data, *fc.language);
    }
    if (fc.prompt) {
      EXPECT_EQ(req.parts[i++].data, *fc.prompt);
    }
  }
}

// The text member is trimmed and may be empty; a non-string, a missing member or a non-object body
// gives the generic transcription message.
TEST(Transcribe, ReadsTheTextMember) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"text":"  ord \n"})", "ord"},
      {R"({"text":""})", ""},
      {R"({"text":42})", std::nullopt},
      {R"({"other":"x"})", std::nullopt},
      {R"(["text"])", std::nullopt},
  };
  StubServer stub;
  auto c = client();
  for (const auto& [body, text] : cases) {
    stub.reply("POST", "/audio/transcriptions", {.body = body});
    auto r = transcribe(*c, stub.base_url(), kKey, "m", std::nullopt, std::nullopt, bytes("x"),
                        "audio.wav", "audio/wav");
    if (text) {
      ASSERT_TRUE(r.has_value()) << body;
      EXPECT_EQ(*r, *text);
    } else {
      ASSERT_FALSE(r.has_value()) << body;
      EXPECT_EQ(r.error().message(), "uventet svar fra transskription") << body;
    }
  }
  // An error status names the transcription request in brackets.
  stub.reply("POST", "/audio/transcriptions", {.status = 400, .body = "invalid model id"});
  auto r = transcribe(*c, stub.base_url(), kKey, "m", std::nullopt, std::nullopt, bytes("x"),
                      "audio.wav", "audio/wav");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("(transskription)"), std::string::npos);
}

struct HttpErrorCase {
  long status;
  std::string body;
  std::string text;
};

// 400 and 404 may give the unknown-model text depending on the body, while 403 with "model" does
// not; a 401 mentioning geography restrictions gives the EU text. Any other pair gives "<name>
// fejlede (<code> <reason>): <body>", with "<unknown status code>" for codes without a reason, 299
// and 599 included, and no cause is attached.
TEST(HttpError, EachForm) {
  const std::string unknown_model =
      "OpenAI kender ikke den valgte model (Vokari AI). Den er måske ikke tilgængelig på din "
      "konto — vælg en anden under Privatliv & model.";
  const std::string eu =
      "EU-endpointet kræver at data residency er aktiveret i dit OpenAI-projekt. Skift til "
      "\"Standard cloud\" under Privatliv (din nøgle er gyldig), eller slå data residency til "
      "hos OpenAI.";
  const std::vector<HttpErrorCase> cases = {
      {400, "bad model name", unknown_model},
      {404, "model_not_found", unknown_model},
      {404, "Model gone", "Vokari AI fejlede (404 Not Found): Model gone"},
      {400, "bad json", "Vokari AI fejlede (400 Bad Request): bad json"},
      {403, "model", "Vokari AI fejlede (403 Forbidden): model"},
      {401, "geography restrictions apply", eu},
      {401, "invalid key", "Vokari AI fejlede (401 Unauthorized): invalid key"},
      {429, "", "Vokari AI fejlede (429 Too Many Requests): "},
      {503, "later", "Vokari AI fejlede (503 Service Unavailable): later"},
      {599, "x", "Vokari AI fejlede (599 <unknown status code>): x"},
      {299, "", "Vokari AI fejlede (299 <unknown status code>): "},
  };
  for (const auto& c : cases) {
    Error e = http_error("Vokari AI", c.status, c.body);
    EXPECT_EQ(e.message(), c.text) << c.status << " " << c.body;
    EXPECT_EQ(e.cause(), nullptr);
  }
}

struct KeyCase {
  int status;
  std::string body;
  KeyCheck expected;
};

TEST(VerifyKey, MapsEveryOutcome) {
  // 200 and 204 are Ok; 401 is Invalid even with a quota body; 429, or 403 and 500 whose body
  // holds insufficient_quota, are NoCredit; other statuses come back as Http with the status.
  const std::vector<KeyCase> cases = {
      {200, R"({"data":[]})", key_check::Ok{}},
      {204, "", key_check::Ok{}},
      {401, R"({"error":{"code":"insufficient_quota"}})", key_check::Invalid{}},
      {429, "slow down", key_check::NoCredit{}},
      {403, R"({"error":{"code":"insufficient_quota"}})", key_check::NoCredit{}},
      {500, "insufficient_quota", key_check::NoCredit{}},
      {403, "forbidden", key_check::Http{403}},
      {502, "", key_check::Http{502}},
  };
  StubServer stub;
  auto c = client();
  for (const auto& kc : cases) {
    stub.reply("GET", "/models", {.status = kc.status, .body = kc.body});
    auto before = stub.count("/models");
    KeyCheck got = verify_key(*c, stub.base_url(), kKey);
    // Variants are compared by index, and for Http the carried status too.
    EXPECT_EQ(got.index(), kc.expected.index()) << kc.status << " " << kc.body;
    if (auto* h = std::get_if<key_check::Http>(&got)) {
      EXPECT_EQ(h->status, std::get<key_check::Http>(kc.expected).status);
    }
    // Each check sends exactly one GET.
    EXPECT_EQ(stub.count("/models") - before, 1u);
  }
  auto reqs = stub.requests();
  EXPECT_EQ(reqs.back().method, "GET");
  EXPECT_EQ(reqs.back().authorization, std::string("Bearer ") + kKey);
}

// A refused connection and a time-out both become Network outcomes, with a non-empty message free
// of the key, and a slow reply is not asked for a second time.
TEST(VerifyKey, NetworkFailuresAreNotRepeated) {
  auto c = client({.request_timeout = 1s});
  KeyCheck refused = verify_key(*c, test::refused_base_url(), kKey);
  auto* net = std::get_if<key_check::Network>(&refused);
  ASSERT_NE(net, nullptr);
  EXPECT_FALSE(net->message.empty());
  EXPECT_EQ(net->message.find(kKey), std::string::npos);

  StubServer stub;
  stub.reply("GET", "/models", {.body = "{}", .delay = 3s});
  KeyCheck slow = verify_key(*c, stub.base_url(), kKey);
  EXPECT_TRUE(std::holds_alternative<key_check::Network>(slow));
  EXPECT_EQ(stub.count("/models"), 1u);
}

}  // namespace
}  // namespace vokari::openai
