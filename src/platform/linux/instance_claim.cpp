#include "platform/linux/instance_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/diag.h"
#include "core/error.h"
#include "platform/linux/private_folder.h"

namespace vokari::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// Of the starts that found the running copy silent, the one that holds this
// goes on beside it.
constexpr const char* kBesideLockName = "beside.lock";
constexpr std::string_view kShown = "shown\n";
// Between two tries while the running copy is not listening (it is starting,
// ending, or exec'ing an update).
constexpr auto kRetry = 50ms;
// A start waits at most this many patiences in all, however often the copy
// it waited for went away and another came.
constexpr int kPatienceRounds = 3;
// How often a copy that went on without an answer tries for the lock, and
// how often a holder looks at its folder when it cannot watch it.
constexpr unsigned kLockRetrySeconds = 2;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Whether another open of the file holds the lock on it (`fd` itself holds none).
bool locked_elsewhere(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    (void)::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// A descriptor of the lock file that this process got from the program it
// replaced by exec, and that still holds the lock; -1 when there is none.
// Only such a one lacks close-on-exec: every other is opened with it.
int inherited_lock(int fresh) {
  struct stat want {};
  if (::fstat(fresh, &want) != 0) return -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  std::vector<int> passed;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long n = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    int fd = static_cast<int>(n);
    struct stat st {};
    if (fd == fresh || fd == ::dirfd(dir) || ::fstat(fd, &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_dev != want.st_dev || st.st_ino != want.st_ino) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) passed.push_back(fd);
  }
  ::closedir(dir);
  int found = -1;
  for (int fd : passed) {
    if (found < 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
      found = fd;
    } else {
      ::close(fd);
    }
  }
  return found;
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Listens at `path` in place of whoever listened there before: only the
// holder of the lock, or the copy beside a holder that was silent, does this.
Result<int> listen_at(const std::filesystem::path& path) {
  (void)::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno_text("socket"));
  sockaddr_un address = address_of(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    auto error = fail(errno_text("kan ikke lytte på " + path.string()));
    ::close(fd);
    return error;
  }
  return fd;
}

enum class Answer {
  Shown,    // the running copy has shown itself
  Nobody,   // nobody listens there now
  Gone,     // the copy that listened went away before it answered
  Silent,   // no answer within the time given
  Passed,   // the copy that listens there was silent before: not waited for again
};

// The copies one start has asked, by process: one that has not answered
// within a whole patience since it was first asked is not waited for again.
class AskedCopies {
 public:
  explicit AskedCopies(std::chrono::milliseconds patience) : patience_(patience) {}

  // `copy` is asked now: whether to wait for its answer.
  bool worth_waiting_for(pid_t copy) {
    auto it = find(copy);
    if (it == copies_.end()) {
      copies_.push_back({copy, Clock::now(), false});
      return true;
    }
    return !it->silent;
  }
  void unanswered(pid_t copy) {
    auto it = find(copy);
    if (it != copies_.end() && Clock::now() - it->first_asked >= patience_) it->silent = true;
  }
  // It went away, ended or replaced by exec (under the same process id).
  void gone(pid_t copy) {
    auto it = find(copy);
    if (it != copies_.end()) copies_.erase(it);
  }

 private:
  struct Copy {
    pid_t pid;
    Clock::time_point first_asked;
    bool silent;
  };
  std::vector<Copy>::iterator find(pid_t copy) {
    return std::find_if(copies_.begin(), copies_.end(),
                        [&](const Copy& c) { return c.pid == copy; });
  }

  std::chrono::milliseconds patience_;
  std::vector<Copy> copies_;
};

Answer ask(const std::filesystem::path& path, std::chrono::milliseconds wait,
           AskedCopies& copies) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Answer::Nobody;
  sockaddr_un address = address_of(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Answer::Nobody;
  }
  // The process that called listen() at the other end.
  ucred peer{};
  socklen_t size = sizeof peer;
  const pid_t copy =
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
  if (copy != 0 && !copies.worth_waiting_for(copy)) {
    ::close(fd);
    return Answer::Passed;
  }
  const auto until = Clock::now() + wait;
  Answer answer = Answer::Silent;
  std::string got;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[16];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      answer = Answer::Gone;
      break;
    }
    got.append(buffer, static_cast<size_t>(n));
    if (got.size() >= kShown.size()) {
      answer = got.starts_with(kShown) ? Answer::Shown : Answer::Gone;
      break;
    }
  }
  ::close(fd);
  if (answer == Answer::Silent) copies.unanswered(copy);
  if (answer == Answer::Gone) copies.gone(copy);
  return answer;
}

// Whether the start at the other end has stopped waiting (this copy did
// not answer it in time): it is not shown for.
bool gave_up_waiting(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void going_on(const std::string& why) {
  diag::line("kan ikke se, om Vokari kører i forvejen (" + why + "); starter alligevel");
}

}  // namespace

InstanceClaim::Options InstanceClaim::options_from_env(std::string identifier) {
  Options options;
  options.identifier = std::move(identifier);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') options.runtime_dir = runtime;
  return options;
}

InstanceClaim InstanceClaim::claim(const Options& options) {
  InstanceClaim claim;
  if (!options.runtime_dir) {
    diag::line("XDG_RUNTIME_DIR er ikke sat; starter uden at se, om Vokari kører i forvejen");
    return claim;
  }
  if (!options.runtime_dir->is_absolute()) {
    going_on("XDG_RUNTIME_DIR er ikke en absolut sti: " + options.runtime_dir->string());
    return claim;
  }
  const std::filesystem::path dir = *options.runtime_dir / options.identifier;
  const std::filesystem::path socket_path = dir / kSocketName;
  if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    going_on("stien er for lang: " + socket_path.string());
    return claim;
  }
  if (auto folder = PrivateFolder::open(dir); !folder) {
    going_on(folder.error().message());
    return claim;
  }
  const std::filesystem::path lock_path = dir / kLockName;
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) {
    going_on(errno_text("kan ikke åbne " + lock_path.string()));
    return claim;
  }

  claim.socket_path_ = socket_path;
  const std::filesystem::path beside_path = dir / kBesideLockName;
  int beside = -1;
  auto open_beside = [&] {
    if (beside < 0) {
      beside = ::open(beside_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    return beside >= 0;
  };
  // Whether this start is the one to go on beside a copy that is silent. A
  // lock that cannot be had for another reason than a holder keeps no
  // start from running.
  auto first_beside = [&] {
    if (!open_beside()) return true;
    return ::flock(beside, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
  };
  // Whether a start went on beside the copy that held the lock: that one
  // takes the lock as soon as it is free, and later starts ask it.
  auto passed_holder = [&] { return open_beside() && locked_elsewhere(beside); };

  auto hold = [&](int fd) {
    claim.outcome_ = Outcome::Held;
    claim.held_ = true;
    claim.lock_ = fd;
    claim.beside_ = std::exchange(beside, -1);
    if (auto listening = claim.listen(); !listening) {
      diag::line("en ny start kan ikke vise denne Vokari: " + listening.error().message());
    }
    return std::move(claim);
  };

  // The restart after an update: the lock came along through exec. Unless
  // the program was passed by a copy beside it, which it leaves the lock to.
  if (int inherited = inherited_lock(lock); inherited >= 0) {
    if (!passed_holder()) {
      ::close(lock);
      return hold(inherited);
    }
    (void)::flock(inherited, LOCK_UN);
    ::close(inherited);
  }

  const auto last_chance = Clock::now() + options.patience * kPatienceRounds;
  auto deadline = std::min(Clock::now() + options.patience, last_chance);
  AskedCopies copies(options.patience);
  while (true) {
    if (Clock::now() >= deadline) {
      // The running copy is hung, or busy far longer than it should be: of
      // the starts that waited on it, one goes on beside it rather than
      // none, and the others ask that one.
      if (first_beside()) break;
      if (Clock::now() >= last_chance) {
        // That one is silent too: a third copy would only add to them.
        diag::line(
            "hverken den Vokari, der kører i forvejen, eller den, der startede ved siden af den, "
            "svarer; starter ikke");
        ::close(lock);
        close_fd(beside);
        claim.outcome_ = Outcome::GaveUp;
        return claim;
      }
      deadline = std::min(Clock::now() + options.patience, last_chance);
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      if (!passed_holder()) return hold(lock);
      // The copy that went on beside the last holder has it in a moment.
      (void)::flock(lock, LOCK_UN);
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      going_on(errno_text("kan ikke låse " + lock_path.string()));
      ::close(lock);
      close_fd(beside);
      return claim;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    switch (ask(socket_path, std::max(left, 1ms), copies)) {
      case Answer::Shown:
        ::close(lock);
        close_fd(beside);
        claim.outcome_ = Outcome::HandedOver;
        diag::line("kører allerede; den kørende Vokari viser sit indstillingsvindue");
        return claim;
      case Answer::Gone:
        deadline = std::min(Clock::now() + options.patience, last_chance);
        std::this_thread::sleep_for(kRetry);
        break;
      case Answer::Nobody:
      case Answer::Passed:  // the one going on beside it listens there soon
        std::this_thread::sleep_for(kRetry);
        break;
      case Answer::Silent:
        break;
    }
  }

  // Be the one later starts reach.
  diag::line("den Vokari, der kører i forvejen, svarer ikke; starter alligevel");
  claim.lock_ = lock;
  claim.beside_ = beside;
  claim.beside_held_ = beside >= 0;
  (void)claim.listen();
  return claim;
}

InstanceClaim::InstanceClaim(InstanceClaim&& other) noexcept { *this = std::move(other); }

InstanceClaim& InstanceClaim::operator=(InstanceClaim&& other) noexcept {
  if (this != &other) {
    release();
    // A source of `other` points at it: only an unserved claim moves.
    outcome_ = other.outcome_;
    held_ = other.held_;
    lock_ = std::exchange(other.lock_, -1);
    beside_ = std::exchange(other.beside_, -1);
    beside_held_ = std::exchange(other.beside_held_, false);
    socket_path_ = std::move(other.socket_path_);
    listener_ = std::exchange(other.listener_, -1);
    listener_dev_ = other.listener_dev_;
    listener_ino_ = other.listener_ino_;
    answering_.store(other.answering_.load());
    other.outcome_ = Outcome::Unclaimed;
    other.held_ = false;
  }
  return *this;
}

InstanceClaim::~InstanceClaim() { release(); }

void InstanceClaim::release() {
  if (listen_source_ != 0) g_source_remove(std::exchange(listen_source_, 0));
  if (retry_source_ != 0) g_source_remove(std::exchange(retry_source_, 0));
  if (watch_source_ != 0) g_source_remove(std::exchange(watch_source_, 0));
  close_fd(watch_);
  close_fd(listener_);
  close_fd(lock_);
  close_fd(beside_);
  beside_held_ = false;
  held_ = false;
}

struct InstanceClaim::Sources {
  static gboolean incoming(gint, GIOCondition, gpointer self) {
    auto* claim = static_cast<InstanceClaim*>(self);
    claim->answer_starts();
    if (claim->answering_.load()) return G_SOURCE_CONTINUE;
    // Ending: starts wait in the socket's queue, which breaks once this
    // process has ended or replaced itself; each then tries again.
    claim->listen_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  static gboolean lock(gpointer self) {
    auto* claim = static_cast<InstanceClaim*>(self);
    claim->try_lock();
    if (!claim->held_) return G_SOURCE_CONTINUE;
    claim->retry_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  static gboolean folder(gint fd, GIOCondition, gpointer self) {
    alignas(inotify_event) char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
    static_cast<InstanceClaim*>(self)->check();
    return G_SOURCE_CONTINUE;
  }
  static gboolean look(gpointer self) {
    static_cast<InstanceClaim*>(self)->check();
    return G_SOURCE_CONTINUE;
  }
};

void InstanceClaim::serve(std::function<void()> show, std::function<void()> passed) {
  show_ = std::move(show);
  passed_ = std::move(passed);
  served_ = true;
  listen_for_starts();
  if (held_) {
    watch_folder();
  } else if (lock_ >= 0 && retry_source_ == 0) {
    retry_source_ = g_timeout_add_seconds(kLockRetrySeconds, &Sources::lock, this);
  }
}

Result<void> InstanceClaim::listen() {
  auto listener = listen_at(socket_path_);
  if (!listener) return fail(std::move(listener.error()));
  listener_ = *listener;
  struct stat st {};
  if (::lstat(socket_path_.c_str(), &st) == 0) {
    listener_dev_ = st.st_dev;
    listener_ino_ = st.st_ino;
  }
  return {};
}

// Whatever changes there: the copy beside listens at the socket's path as it
// goes on, and a copy that listened there may have ended. A stopped copy
// finds the changes queued when it goes on.
void InstanceClaim::watch_folder() {
  if (watch_source_ != 0 || socket_path_.empty()) return;
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 &&
      ::inotify_add_watch(watch_, socket_path_.parent_path().c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR |
                              IN_DONT_FOLLOW) >= 0) {
    watch_source_ = g_unix_fd_add(watch_, G_IO_IN, &Sources::folder, this);
  } else {
    // The user's inotify instances are used up: look now and then instead.
    close_fd(watch_);
    watch_source_ = g_timeout_add_seconds(kLockRetrySeconds, &Sources::look, this);
  }
  // What changed before the watch began (this copy may have hung on its
  // way here) is not reported.
  check();
}

bool InstanceClaim::passed() const {
  return held_ && !beside_held_ && beside_ >= 0 && locked_elsewhere(beside_);
}

void InstanceClaim::check() {
  if (!held_ || !answering_.load()) return;
  if (passed()) {
    if (passed_) passed_();
    return;
  }
  // The copy that went on beside this one listened at the path, and has
  // ended since; or someone removed the socket.
  struct stat st {};
  const bool own = listener_ >= 0 && ::lstat(socket_path_.c_str(), &st) == 0 &&
                   st.st_dev == listener_dev_ && st.st_ino == listener_ino_;
  if (!own && !listen_failed_) listen_again();
}

void InstanceClaim::listen_again() {
  if (listen_source_ != 0) g_source_remove(std::exchange(listen_source_, 0));
  close_fd(listener_);
  if (auto listening = listen(); !listening) {
    // Not again: each try changes the folder, which would make it try again.
    listen_failed_ = true;
    diag::line("en ny start kan ikke vise denne Vokari: " + listening.error().message());
    return;
  }
  listen_for_starts();
}

void InstanceClaim::listen_for_starts() {
  if (served_ && answering_.load() && listener_ >= 0 && listen_source_ == 0) {
    listen_source_ = g_unix_fd_add(listener_, G_IO_IN, &Sources::incoming, this);
  }
}

void InstanceClaim::stop_answering() {
  std::lock_guard hold(answer_mutex_);
  answering_.store(false);
}

void InstanceClaim::resume_answering() {
  {
    std::lock_guard hold(answer_mutex_);
    answering_.store(true);
  }
  listen_for_starts();
}

void InstanceClaim::answer_starts() {
  while (answering_.load()) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The folder is closed to others already; another user's peer is refused all the same.
    // A copy passed while it hung answers none of the starts that asked it
    // meanwhile: each, left without an answer, asks the one beside it.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid() &&
        answering_.load() && !gave_up_waiting(fd) && !passed()) {
      if (show_) show_();
      // Not once this copy has begun to end, whichever thread decided it:
      // the start, left without an answer, asks again and waits its turn.
      std::lock_guard hold(answer_mutex_);
      if (answering_.load()) (void)::send(fd, kShown.data(), kShown.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }
}

void InstanceClaim::try_lock() {
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) return;
  held_ = true;
  // Held now: should this copy hang, one start may go on beside it again.
  if (beside_held_) (void)::flock(beside_, LOCK_UN);
  beside_held_ = false;
  if (served_) watch_folder();
}

void InstanceClaim::keep_across_exec(bool keep) {
  if (lock_ >= 0) (void)::fcntl(lock_, F_SETFD, keep ? 0 : FD_CLOEXEC);
}

}  // namespace vokari::platform
