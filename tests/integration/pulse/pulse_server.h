#pragma once
// A private PulseAudio server for one test: a null sink "feed" whose monitor
// is remapped into microphones with chosen properties and sample formats
// (16-bit, float, 32-, 24- and 8-bit), and a null sink "speakers" as the
// default output.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vokari::test {

// Runs a program (found on PATH) and waits for it; answers its exit status.
int run_program(const std::vector<std::string>& argv);
// Starts a program in the background; answers its pid (-1 on failure).
pid_t start_program(const std::vector<std::string>& argv,
                    const std::vector<std::string>& extra_env = {});
bool on_path(const std::string& program);

class PulseServer {
 public:
  explicit PulseServer(std::filesystem::path dir);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server and waits until it answers; false when it did not.
  bool start();
  void stop();
  std::string address() const { return "unix:" + (dir_ / "native").string(); }
  // pactl against this server; answers its exit status.
  int pactl(std::vector<std::string> args) const;
  // paplay of a file into a sink of this server, in the background.
  pid_t paplay(const std::filesystem::path& file, const std::string& sink) const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// A WAV file of a sine tone, 16-bit stereo at 44,100 Hz.
void write_sine_wav(const std::filesystem::path& file, double seconds, double freq,
                    double amplitude);

}  // namespace vokari::test
