// The stub OpenAI server of the end-to-end run, as a program of its own.
//   e2e_stub_api --port-file F --log F [--transcript T ...] [--clean T ...] --answer T
//                --reminder-text T --reminder-delay SECONDS [--clean-delay-ms MS]
//                [--hold-file F]
// Transcriptions answer the given transcripts in order (the last one repeats);
// a chat request answers by its system message: the reminder extraction gets
// a due time a few seconds after the local time in its prompt, a question the
// answer, anything else the next of the cleaned texts (the last one repeats),
// after the clean-up delay (so that a take stays a while in "processing"),
// and not while the hold file exists.
// Every request is logged as one JSON
// line.

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/stub_server.h"

namespace {

std::string hex(const std::string& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The local time in the prompt plus `delay` seconds, in the same form.
std::string due_after(const std::string& system, int delay) {
  const std::string marker = "Nuværende lokale tid er \"";
  std::tm tm{};
  const auto at = system.find(marker);
  if (at != std::string::npos) {
    std::istringstream in(system.substr(at + marker.size(), 19));
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  }
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm) + delay;
  std::tm out{};
  localtime_r(&t, &out);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &out);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  using vokari::json;
  using vokari::test::RecordedRequest;
  using vokari::test::StubReply;
  using vokari::test::StubServer;

  // Blocked before the server's threads start, so sigwait below receives them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::string port_file, log_file, answer, reminder_text, hold_file;
  std::vector<std::string> transcripts, cleans;
  int reminder_delay = 5;
  int clean_delay_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port-file") port_file = value;
    else if (flag == "--log") log_file = value;
    else if (flag == "--transcript") transcripts.push_back(value);
    else if (flag == "--clean") cleans.push_back(value);
    else if (flag == "--answer") answer = value;
    else if (flag == "--reminder-text") reminder_text = value;
    else if (flag == "--reminder-delay") reminder_delay = std::stoi(value);
    else if (flag == "--clean-delay-ms") clean_delay_ms = std::stoi(value);
    else if (flag == "--hold-file") hold_file = value;
    else {
      std::cerr << "e2e_stub_api: unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (transcripts.empty()) transcripts.push_back("");
  if (cleans.empty()) cleans.push_back("");

  std::mutex mutex;
  size_t next_transcript = 0;
  size_t next_clean = 0;
  std::ofstream log(log_file, std::ios::app);
  auto record = [&](const RecordedRequest& r) {
    json parts = json::array();
    for (const auto& p : r.parts) {
      parts.push_back({{"name", p.name}, {"filename", p.filename},
                       {"content_type", p.content_type}, {"data_hex", hex(p.data)},
                       {"data", p.filename.empty() ? p.data : ""}});
    }
    json line = {{"method", r.method}, {"path", "/v1" + r.path}, {"body", r.body},
                 {"content_type", r.content_type}, {"authorization", r.authorization},
                 {"parts", parts}};
    std::lock_guard lock(mutex);
    log << vokari::dump(line) << "\n" << std::flush;
  };

  StubServer server;
  server.on("GET", "/models", [&](const RecordedRequest& r) {
    record(r);
    return StubReply{200, R"({"object":"list","data":[]})"};
  });
  server.on("POST", "/audio/transcriptions", [&](const RecordedRequest& r) {
    record(r);
    std::lock_guard lock(mutex);
    const auto& text = transcripts[std::min(next_transcript, transcripts.size() - 1)];
    ++next_transcript;
    return StubServer::transcript(text);
  });
  server.on("POST", "/chat/completions", [&](const RecordedRequest& r) {
    record(r);
    const json body = json::parse(r.body, nullptr, false);
    std::string system;
    if (body.is_object() && body.contains("messages") && body["messages"].is_array() &&
        !body["messages"].empty() && body["messages"][0].value("content", json()).is_string()) {
      system = body["messages"][0]["content"].get<std::string>();
    }
    if (system.starts_with("Du udtrækker en påmindelse")) {
      json reply = {{"text", reminder_text}, {"remind_at", due_after(system, reminder_delay)}};
      return StubServer::chat(vokari::dump(reply));
    }
    if (system.starts_with("Du er Vokari AI")) return StubServer::chat(answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(clean_delay_ms));
    std::error_code ec;
    while (!hold_file.empty() && std::filesystem::exists(hold_file, ec)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lock(mutex);
    const auto& text = cleans[std::min(next_clean, cleans.size() - 1)];
    ++next_clean;
    return StubServer::chat(text);
  });

  {
    std::ofstream out(port_file + ".tmp");
    out << server.port() << "\n";
  }
  std::rename((port_file + ".tmp").c_str(), port_file.c_str());

  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
