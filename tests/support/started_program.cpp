/*
 * Starts a child whose standard input and output are pipes held by the test. line, rest and
 * write_line talk to it, and ended reaps it and caches the wait status. The destructor kills and
 * reaps a child not yet seen to end.
 */
#include "support/started_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <utility>

namespace vokari::test {

using namespace std::chrono_literals;

StartedProgram::StartedProgram(std::vector<std::string> argv, std::vector<std::string> env) {
  int in[2];
  int out[2];
  // On a pipe failure nothing is started: pid_ and both descriptors stay -1.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  pid_ = ::fork();
  // dup2 makes copies without close-on-exec, so only stdin and stdout keep the pipe ends across
  // exec.
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    // putenv keeps pointers into env, which lives until execv replaces the child.
    for (std::string& e : env) ::putenv(e.data());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
}

StartedProgram::~StartedProgram() {
  close_input();
  // Input is closed first. A child that has not been reaped is continued in case it is stopped,
  // then killed and reaped.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

// Reads one byte at a time, so nothing past the line feed is taken from the pipe. Text already
// read is dropped when time runs out or the pipe closes.
std::optional<std::string> StartedProgram::line(std::chrono::milliseconds limit) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{output_, POLLIN, 0};
    char c = 0;
    if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        ::read(output_, &c, 1) != 1) {
      return std::nullopt;
    }
    if (c == '\n') return text;
    text += c;
  }
}

std::vector<std::string> StartedProgram::rest(std::chrono::milliseconds limit) {
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + limit;
  // Every line shares what is left of the one limit. A last line without a line feed is not
  // returned.
  while (auto next = line(std::chrono::duration_cast<std::chrono::milliseconds>(
             until - std::chrono::steady_clock::now()))) {
    lines.push_back(std::move(*next));
  }
  return lines;
}

bool StartedProgram::write_line(std::string_view text) {
  std::string whole = std::string(text) + "\n";
  // A short write counts as a failure.
  return input_ >= 0 && ::write(input_, whole.data(), whole.size()) ==
                            static_cast<ssize_t>(whole.size());
}

void StartedProgram::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::optional<int> StartedProgram::ended(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!status_ && pid_ > 0) {
    int status = 0;
    // WNOHANG makes this a poll every 5 ms. The status caught here is kept, so later calls and the
    // destructor do not wait on the pid again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

}  // namespace vokari::test
