/*
 * Spawns helper programs with their output silenced and runs a throwaway PulseAudio daemon inside
 * a given directory for integration tests. The constructor only writes the startup script file.pa:
 * a unix-socket protocol module, two null sinks, and remap sources that all read feed.monitor, so
 * anything played into "feed" reaches every one of them. start() launches pulseaudio on that
 * script with HOME and the runtime paths pointed inside the directory, then polls pactl until the
 * server answers. pactl() and paplay() reach the server through address(). stop(), also run by the
 * destructor, terminates and reaps the daemon and deletes its socket. write_sine_wav makes the WAV
 * files tests play into "feed".
 */
#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

extern char** environ;

namespace vokari::test {

namespace {

// Builds a null-terminated pointer array into the strings of v, in the form posix_spawnp wants for
// argv and envp. v is non-const because the array needs char*. The pointers stay valid only while
// v is alive and unchanged.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Writes the low `bytes` bytes of v, least significant first, which is the little-endian order of
// WAV headers; e.g. put(out, 16, 2) writes 0x10 then 0x00.
void put(std::ofstream& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
}

}  // namespace

pid_t start_program(const std::vector<std::string>& argv,
                    const std::vector<std::string>& extra_env) {
  // Copies are taken so that c_strings can hand out mutable pointers; both vectors outlive the
  // spawn call below.
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  // The child inherits the whole current environment, with extra_env appended after it.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The programs' chatter would bury the test output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH for c_args[0]. A nonzero rc means nothing was started, and -1 is
  // returned in place of a pid.
  const int rc = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int run_program(const std::vector<std::string>& argv) {
  // Blocks until the child ends. A failed spawn, a failed wait or death by a signal all give -1;
  // otherwise the exit code is returned.
  const pid_t pid = start_program(argv);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits PATH on ':' and asks whether each directory holds an executable named program. Because
// the loop runs while start <= size, the piece after the last colon is checked too, even when it
// is empty. An empty piece gives the bare relative name: with PATH "/usr/bin:" it checks
// "/usr/bin/program", then "program" in the current directory.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The sources differ in sample format, rate and channel count but share one master. The headset is
// made the default source, and "speakers" the default sink.
PulseServer::PulseServer(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_ / "run");
  std::ofstream pa(dir_ / "file.pa");
  pa << "load-module module-native-protocol-unix socket=" << (dir_ / "native").string()
     << " auth-anonymous=1\n"
     << "load-module module-null-sink sink_name=feed sink_properties=device.description=Feed\n"
     << "load-module module-null-sink sink_name=speakers "
        "sink_properties=device.description=Speakers\n"
     << "load-module module-remap-source source_name=headset master=feed.monitor "
        "source_properties=\"device.description=Headset device.bus=bluetooth\"\n"
     << "load-module module-remap-source source_name=internal master=feed.monitor "
        "source_properties=\"device.description='Built-in Microphone' "
        "device.form_factor=internal\"\n"
     << "load-module module-remap-source source_name=studio master=feed.monitor "
        "format=float32le rate=16000 channels=1 channel_map=mono master_channel_map=front-left "
        "source_properties=device.description=Studio\n"
     << "load-module module-remap-source source_name=pro master=feed.monitor format=s32le "
        "rate=48000 source_properties=device.description=Pro\n"
     << "load-module module-remap-source source_name=deep master=feed.monitor format=s24le "
        "rate=32000 channels=1 channel_map=mono master_channel_map=front-left "
        "source_properties=device.description=Deep\n"
     << "load-module module-remap-source source_name=cheap master=feed.monitor format=u8 "
        "rate=8000 channels=1 channel_map=mono master_channel_map=front-left "
        "source_properties=device.description=Cheap\n"
     << "set-default-source headset\n"
     << "set-default-sink speakers\n";
}

PulseServer::~PulseServer() { stop(); }

bool PulseServer::start() {
  // pid_ is stored before the readiness wait, so stop() can still reap a server that never
  // answered.
  pid_ = start_program(
      {"pulseaudio", "-n", "-F", (dir_ / "file.pa").string(), "--daemonize=no",
       "--exit-idle-time=-1", "--enable-memfd=no", "--use-pid-file=no"},
      {"HOME=" + dir_.string(), "PULSE_RUNTIME_PATH=" + (dir_ / "run").string(),
       "XDG_RUNTIME_DIR=" + (dir_ / "run").string()});
  if (pid_ < 0) return false;
  // Up to 100 tries 50 ms apart, about 5 s plus the time each pactl run takes.
  for (int i = 0; i < 100; ++i) {
    if (pactl({"info"}) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void PulseServer::stop() {
  // Returns at once when nothing runs, so the destructor's call after an explicit stop does
  // nothing. An error from the remove call below is swallowed through ec.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  std::error_code ec;
  std::filesystem::remove(dir_ / "native", ec);
}

int PulseServer::pactl(std::vector<std::string> args) const {
  // Prepends the program name and server option; e.g. {"info"} becomes pactl
  // --server=unix:<dir>/native info.
  args.insert(args.begin(), {"pactl", "--server=" + address()});
  return run_program(args);
}

pid_t PulseServer::paplay(const std::filesystem::path& file, const std::string& sink) const {
  // Does not wait: the caller owns the pid and must kill and reap it.
  return start_program({"paplay", "--server=" + address(), "--device=" + sink, file.string()});
}

void write_sine_wav(const std::filesystem::path& file, double seconds, double freq,
                    double amplitude) {
  const uint32_t rate = 44100;
  // 4 bytes per frame (2 channels × 16 bits). E.g. 20 s gives 882000 frames, 3528000 data bytes
  // and a RIFF size of 36 + data. A fractional frame count is truncated.
  const auto frames = static_cast<uint32_t>(rate * seconds);
  const uint32_t data = frames * 4;
  std::ofstream out(file, std::ios::binary);
  out.write("RIFF", 4);
  put(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 2, 2);
  put(out, rate, 4);
  put(out, rate * 4, 4);
  put(out, 4, 2);
  put(out, 16, 2);
  out.write("data", 4);
  put(out, data, 4);
  // Each frame repeats one sample on the left and right channels; amplitude 0.5 peaks near 16383.
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(amplitude * 32767 *
                                        std::sin(2 * std::numbers::pi * freq * i / rate));
    put(out, static_cast<uint16_t>(v), 2);
    put(out, static_cast<uint16_t>(v), 2);
  }
}

}  // namespace vokari::test
