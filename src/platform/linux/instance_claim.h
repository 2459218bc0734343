#pragma once
// One running copy per user. The copy that runs holds a lock on a file in
// $XDG_RUNTIME_DIR/<identifier> for its whole life, across the exec of an
// update's restart too, and listens on a socket beside it. A later start
// that finds the lock held connects to that socket, which makes the running
// copy show itself, and ends. Once the running copy is ending it answers no
// more: a start then waits until it is gone, or until the program that an
// update's restart started answers.
//
// A running copy that does not answer (stopped, or hung) is passed by one
// start, which holds a second lock beside the first while it waits for that
// one. Should the silent copy come back, it sees the second lock held and
// leaves the desktop to the copy the user has been using since.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"

namespace vokari::platform {

class InstanceClaim {
 public:
  enum class Outcome {
    Held,        // this process is the running copy
    HandedOver,  // the running copy has shown itself: this start ends
    Unclaimed,   // runs without the claim: no usable runtime folder, or the
                 // running copy did not answer (of the starts that waited
                 // on it, one goes on; the others hand over to that one)
    GaveUp,      // neither the running copy nor the one that went on beside
                 // it answered: this start ends
  };

  struct Options {
    std::string identifier;
    std::optional<std::filesystem::path> runtime_dir;  // none: XDG_RUNTIME_DIR unset
    // How long a start waits for the running copy's answer, counted anew
    // when the copy it waited for went away (ended, or exec'd an update).
    std::chrono::milliseconds patience = std::chrono::seconds(30);
  };
  static Options options_from_env(std::string identifier);

  // Opens nothing outside the runtime folder. Every outcome but Held writes
  // its diagnostic line.
  static InstanceClaim claim(const Options& options);

  // Unclaimed, holding nothing.
  InstanceClaim() = default;
  InstanceClaim(InstanceClaim&& other) noexcept;
  InstanceClaim& operator=(InstanceClaim&& other) noexcept;
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  ~InstanceClaim();

  Outcome outcome() const { return outcome_; }
  // Whether this process holds the lock now: a copy that went on without an
  // answer takes it once the silent copy has ended.
  bool held() const { return held_; }

  // From now on the default main context runs `show` for every start that
  // hands over, and a copy that went on without an answer tries for the lock.
  // A copy that holds the lock watches its folder: it runs `passed` when
  // another copy went on beside it while it did not answer, and listens at
  // the socket's path again when that path is no longer its own.
  void serve(std::function<void()> show, std::function<void()> passed = {});

  // Main thread: whether another copy went on beside this one, which holds
  // the lock, while this one did not answer. Cheap: asked at every key press.
  bool passed() const;
  // Main thread: looks now, as a change in the folder makes it look.
  void check();

  // Any thread, once this copy has decided to end or restart: no start is
  // answered or shown from now on. Each waits, unanswered, until this
  // process has ended or replaced itself by exec.
  void stop_answering();
  // Main thread: the copy goes on after all (a restart that failed).
  void resume_answering();

  // Lets the lock pass to the program that replaces this one by exec, or
  // keeps it from passing again after a failed exec.
  void keep_across_exec(bool keep);

 private:
  struct Sources;  // the main context's callbacks
  friend struct Sources;
  void answer_starts();
  void try_lock();
  void release();

  Result<void> listen();
  void listen_for_starts();
  void watch_folder();
  void listen_again();

  Outcome outcome_ = Outcome::Unclaimed;
  bool held_ = false;
  int lock_ = -1;
  // The lock beside, held by the one start that went on beside a copy that
  // did not answer until it holds the lock; a holder only looks at it.
  int beside_ = -1;
  bool beside_held_ = false;
  std::filesystem::path socket_path_;
  int listener_ = -1;
  // The file that binding the listener made at socket_path_.
  dev_t listener_dev_ = 0;
  ino_t listener_ino_ = 0;
  int watch_ = -1;  // inotify of the folder
  unsigned listen_source_ = 0;
  unsigned retry_source_ = 0;
  unsigned watch_source_ = 0;
  bool listen_failed_ = false;
  bool served_ = false;
  // Set off by stop_answering; an answer is sent only under the mutex.
  std::atomic<bool> answering_{true};
  std::mutex answer_mutex_;
  std::function<void()> show_;
  std::function<void()> passed_;
};

}  // namespace vokari::platform
