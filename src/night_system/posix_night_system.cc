#include "night_system/posix_night_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "night_system/end_signals.h"
#include "night_system/program_start.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a run asked to end may take before it is killed.
constexpr auto kGraceAfterTerminate = std::chrono::seconds(5);
// As the kernel's own limit on links in one path.
constexpr int kMostLinks = 40;

bool fail(std::string* err, int error) {
  if (err) *err = std::strerror(error);
  return false;
}

bool fail(std::string* err, const std::string& why) {
  if (err) *err = why;
  return false;
}

template <typename SystemCall>
auto retrying(SystemCall call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// A descriptor closed when it goes; -1 for none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A name as a directory descriptor and the name inside it.
struct At {
  int dir;
  std::string leaf;
};

bool write_all(int fd, const char* data, std::size_t size, std::string* err) {
  while (size > 0) {
    ssize_t done = retrying([&] { return ::write(fd, data, size); });
    if (done < 0) return fail(err, errno);
    if (done == 0) return fail(err, EIO);  // a write that takes nothing would never end
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Opens the plain file at `at` itself, without waiting: a link, a pipe, a
// device or a socket is refused before it can block or redirect anything.
int open_plain(const At& at, int flags, std::string* err, mode_t mode = 0) {
  Fd fd(retrying([&] {
    return ::openat(at.dir, at.leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    mode);
  }));
  if (!fd.valid()) {
    fail(err, errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno));
    return -1;
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return fail(err, errno), -1;
  if (!S_ISREG(status.st_mode)) return fail(err, "it is not a plain file"), -1;
  return fd.release();
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kPlain;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kLink;
  if (S_ISFIFO(mode)) return FileKind::kPipe;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

// Linux has closed the descriptor even when close reports EINTR.
bool close_checked(int fd, std::string* err) {
  if (::close(fd) != 0 && errno != EINTR) return fail(err, errno);
  return true;
}

// The stamp of the plain file `dir` and `leaf` name where the file system
// keeps no birth time: the number it gives each file it makes anew at an
// index (ext2, ext3, ext4 and others: FS_IOC_GETVERSION), so that a file
// made at a removed one's index is told apart; 0 where it gives none.
std::uint64_t generation_at(int dir, const char* leaf, int flags, ino_t index) {
  int fd = (flags & AT_EMPTY_PATH) && *leaf == '\0'
               ? ::dup(dir)
               : ::openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat opened;
  unsigned int generation = 0;
  // Only the file looked at, and only a plain one: a name swapped meanwhile
  // gives no stamp.
  bool asked = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == index &&
               ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
  ::close(fd);
  // The top bit set: never 0, and never a birth time of these years.
  return asked ? (std::uint64_t{1} << 63) | generation : 0;
}

// The identity of what `dir` and `leaf` name (with AT_EMPTY_PATH and "",
// of `dir` itself), with the birth time as its stamp where the file system
// keeps one, else, for a plain file, its generation where it keeps that.
bool identity_at(int dir, const char* leaf, int flags, struct stat& status, FileId& id) {
  struct statx extended;
  if (::statx(dir, leaf, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &extended) == 0) {
    status = {};
    status.st_mode = extended.stx_mode;
    status.st_uid = extended.stx_uid;
    status.st_gid = extended.stx_gid;
    status.st_size = static_cast<off_t>(extended.stx_size);
    status.st_ino = extended.stx_ino;
    id.index = extended.stx_ino;
    id.stamp = (extended.stx_mask & STATX_BTIME)
                   ? static_cast<std::uint64_t>(extended.stx_btime.tv_sec) * 1000000000u +
                         extended.stx_btime.tv_nsec
                   : 0;
    if (id.stamp == 0 && S_ISREG(extended.stx_mode)) {
      id.stamp = generation_at(dir, leaf, flags, static_cast<ino_t>(extended.stx_ino));
    }
    return true;
  }
  // A kernel without statx, or a filter that refuses it.
  if (errno != ENOSYS && errno != EPERM) return false;
  if (::fstatat(dir, leaf, &status, flags) != 0) return false;
  id = {static_cast<std::uint64_t>(status.st_ino), 0};
  return true;
}

// Removes everything inside the open directory `fd`, never following a link.
bool empty_directory(int fd, std::string* err) {
  Fd listing(::dup(fd));
  DIR* directory = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
  if (!directory) return fail(err, errno);
  listing.release();  // the listing's own now
  bool all = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (!entry) {
      if (errno != 0) all = fail(err, errno);
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) all = fail(err, errno);
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      Fd inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner.valid()) {
        all = fail(err, errno);
        continue;
      }
      bool inner_emptied = empty_directory(inner.get(), err);
      inner.reset();
      if (!inner_emptied) {
        all = false;
      } else if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
        all = fail(err, errno);
      }
    } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
      all = fail(err, errno);
    }
  }
  ::closedir(directory);
  return all;
}

// Splits a path into its names, last first, for a walk that takes them from
// the back; empty names and "." go.
void push_names(const std::string& path, std::vector<std::string>& todo) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  todo.insert(todo.end(), names.rbegin(), names.rend());
}

// A user as a sysop knows them: "user bob (1001)", or "user 1001" where no
// name is known.
std::string user_words(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  if (!entry || !entry->pw_name) return "user " + std::to_string(uid);
  return "user " + std::string(entry->pw_name) + " (" + std::to_string(uid) + ")";
}

// Walks `path` one name at a time from `start` (the current directory
// where -1) and returns a path descriptor of the directory at its end. A
// link is followed only where the superuser or `trusted` owns it: nobody
// else can send the night elsewhere. `shown` is how the walk's start is
// named in a reason.
int walk_to_directory(int start, const std::string& path, uid_t trusted, const std::string& shown,
                      std::string* err) {
  bool absolute = path.starts_with('/');
  Fd at(absolute || start < 0 ? ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                              : ::openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return fail(err, errno), -1;
  std::string walked = absolute ? "" : shown;
  std::vector<std::string> todo;
  push_names(path, todo);
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    std::string here = walked + "/" + name;
    Fd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!next.valid() || ::fstat(next.get(), &status) != 0) {
      return fail(err, std::string(std::strerror(errno)) + " at " + here), -1;
    }
    if (S_ISLNK(status.st_mode)) {
      char target[PATH_MAX];
      ssize_t length = -1;
      bool followed = status.st_uid == 0 || status.st_uid == trusted;
      if (followed && ++links <= kMostLinks) {
        length = ::readlinkat(next.get(), "", target, sizeof target);
      }
      if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) {
        if (!followed) {
          fail(err, here + " is a symbolic link of " + user_words(status.st_uid) +
                        ", and only the superuser's links and the night's own user's are followed");
        } else {
          // The reason of this very step: a later call must not stand in.
          int error = links > kMostLinks ? ELOOP
                      : length < 0       ? errno
                      : length == 0      ? ENOENT
                                         : ENAMETOOLONG;
          fail(err, std::string(std::strerror(error)) + " at " + here);
        }
        return -1;
      }
      std::string to(target, static_cast<std::size_t>(length));
      if (to.starts_with('/')) {
        at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!at.valid()) return fail(err, errno), -1;
        walked = "";
      }
      push_names(to, todo);
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      return fail(err, std::string(std::strerror(ENOTDIR)) + " at " + here), -1;
    }
    at = std::move(next);
    walked = here;
  }
  return at.release();
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

enum class Wait { kEnded, kRunning, kFailed };

// Waits for the child until `until`: kEnded with its status, kRunning when
// it is still at work then, kFailed (with `err`) when the system could not
// say (its end taken by someone else, say).
Wait wait_until(pid_t child, Clock::time_point until, int& wait_status, std::string* err) {
  for (;;) {
    pid_t done = ::waitpid(child, &wait_status, WNOHANG);
    if (done == child) return Wait::kEnded;
    if (done < 0 && errno != EINTR) return fail(err, errno), Wait::kFailed;
    if (Clock::now() >= until) return Wait::kRunning;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Closes every descriptor from 3 up but `keep`.
void close_all_but(int keep) {
  bool below = keep == 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
  if (below && ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) return;
  rlimit limit{};
  int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                    ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                    : 1 << 16;
  for (int fd = 3; fd < highest; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// The child's side, async-signal-safe only: a session of its own (no
// terminal, and a process group that can be ended whole), killed with the
// wrapper however the wrapper ends, every signal as a new program expects
// it, umask 022, null input, the two pipes as output and errors, no other
// descriptor, the directory, the program itself. An exec failure's errno
// goes back through `report`.
[[noreturn]] void start_child(const char* path, char* const* environment, int directory, int output,
                              int errors, int report, pid_t wrapper) {
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A wrapper that died before the line above left nobody to kill the run.
  if (::getppid() != wrapper) ::_exit(127);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::umask(022);
  int error = 0;
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(errors, 2) < 0) {
    error = errno;
  }
  if (error == 0 && ::fchdir(directory) != 0) error = errno;
  if (error == 0) {
    close_all_but(report);
    char* argv[] = {const_cast<char*>(path), nullptr};
    ::execve(path, argv, environment);
    error = errno;
  }
  std::string ignored;
  write_all(report, reinterpret_cast<const char*>(&error), sizeof error, &ignored);
  ::_exit(127);
}

// The file a program name stands for: the first of its search list that
// exists. Nothing when none does, with `error` saying why (lookup_error).
std::optional<std::string> find_program(const std::string& name, int& error) {
  const char* path = ::getenv("PATH");
  std::vector<int> errors;
  for (const std::string& file : program_search_list(name, path ? path : kRunPath)) {
    struct stat status;
    if (::stat(file.c_str(), &status) != 0) {
      errors.push_back(errno);
    } else if (!S_ISDIR(status.st_mode)) {
      return file;
    }
  }
  error = lookup_error(errors);
  return std::nullopt;
}

std::vector<std::string> environment_of_identity() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (!entry) return run_environment("", "");
  return run_environment(entry->pw_name, entry->pw_dir ? entry->pw_dir : "");
}

// Reads what is ready on `fd`; false at its end or on an error.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  ssize_t got = retrying([&] { return ::read(fd, buffer, sizeof buffer); });
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// The run's two pipes: its output, kept, and its errors, passed on to the
// wrapper's own as they come. A pipe at its end is -1.
struct RunStreams {
  pollfd fds[2];
  bool open() const { return fds[0].fd >= 0 || fds[1].fd >= 0; }
  void take_ready(std::string& output) {
    if (fds[0].revents && !drain(fds[0].fd, output)) fds[0].fd = -1;
    std::string said;
    if (fds[1].revents && !drain(fds[1].fd, said)) fds[1].fd = -1;
    std::string ignored;
    if (!said.empty()) write_all(2, said.data(), said.size(), &ignored);
  }
};

std::string whole_file(const std::string& path, bool& opened) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  opened = fd.valid();
  std::string text;
  while (fd.valid() && drain(fd.get(), text)) {
  }
  return text;
}

// The wrapper's own children, running or ended and not yet waited for.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  bool listed = false;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      bool opened = false;
      std::string list =
          whole_file(std::string("/proc/self/task/") + task->d_name + "/children", opened);
      listed = listed || opened;
      for (int pid : pids_in_list(list)) children.push_back(pid);
    }
    ::closedir(tasks);
  }
  if (listed) return children;
  // A kernel that keeps no lists of children: every process's parent.
  pid_t self = ::getpid();
  DIR* all = ::opendir("/proc");
  if (!all) return children;
  while (const dirent* entry = ::readdir(all)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    bool opened = false;
    if (parent_in_stat(whole_file(std::string("/proc/") + entry->d_name + "/stat", opened)) ==
        self) {
      children.push_back(std::atoi(entry->d_name));
    }
  }
  ::closedir(all);
  return children;
}

// Kills and waits for every process still below the wrapper, which takes on
// whatever the run leaves (start_nightly_process). Only its own children
// are signalled, and a child keeps its number until it is waited for, so no
// other process is ever hit; what a killed one started comes back to the
// wrapper and goes in the next round. Where the system waits for the
// wrapper's children itself (SIGCHLD ignored), a number may pass on to
// another process at any time: nothing is signalled then.
void end_what_is_left() {
  struct sigaction child_end {};
  if (::sigaction(SIGCHLD, nullptr, &child_end) != 0 || child_end.sa_handler == SIG_IGN ||
      (child_end.sa_flags & SA_NOCLDWAIT)) {
    return;
  }
  for (std::vector<pid_t> left = own_children(); !left.empty(); left = own_children()) {
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    for (pid_t pid : left) retrying([&] { return ::waitpid(pid, nullptr, 0); });
  }
}

// The end signals blocked for as long as it lives, so that a request to
// end that comes between a look at signal_received and the wait that
// follows it ends that wait instead (ppoll with `waiting`).
class EndSignalsHeld {
 public:
  EndSignalsHeld() {
    sigset_t ends;
    sigemptyset(&ends);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ends, signal);
    ::sigprocmask(SIG_BLOCK, &ends, &before_);
    waiting = before_;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigdelset(&waiting, signal);
  }
  ~EndSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

  sigset_t waiting;

 private:
  sigset_t before_;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

}  // namespace

PosixNightSystem::~PosixNightSystem() {
  if (held_ >= 0) ::close(held_);
  for (auto& [name, fd] : nodes_) ::close(fd);
  if (board_ >= 0) ::close(board_);
}

bool PosixNightSystem::resolve(const std::string& name, int& dir, std::string& leaf,
                               std::string* err) {
  std::size_t slash = name.find('/');
  if (slash == std::string::npos) {
    dir = board_;
    leaf = name;
    return true;
  }
  errno = ENOENT;
  if (name.find('/', slash + 1) != std::string::npos) return fail(err, ENOENT);
  std::string directory = name.substr(0, slash);
  if (auto node = nodes_.find(directory); node != nodes_.end()) {
    dir = node->second;
    leaf = name.substr(slash + 1);
    return true;
  }
  if (held_ >= 0 && directory != held_name_) return fail(err, ENOENT);
  if (held_ < 0) {
    // One that an earlier night left: held from now on, as if made here.
    int fd = ::openat(board_, directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(err, errno);
    held_ = fd;
    held_name_ = directory;
  }
  dir = held_;
  leaf = name.substr(slash + 1);
  return true;
}

bool PosixNightSystem::enter_board(const std::string& board, std::string* err) {
  starter_ = ::geteuid();
  int fd = walk_to_directory(-1, board, starter_, ".", err);
  if (fd < 0) return false;
  if (::fchdir(fd) != 0) {
    ::close(fd);
    return fail(err, errno);
  }
  if (board_ >= 0) ::close(board_);
  board_ = fd;
  return true;
}

BoardLock PosixNightSystem::lock_board(std::string* err) {
  // Opened again as the identity now in force: a board its owner may not
  // enter is found here. The lock is on the directory itself: no file of the
  // wrapper's own in the board, and it ends with the process however the
  // process ends.
  int directory = ::openat(board_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return fail(err, errno), BoardLock::kFailed;
  ::close(board_);
  board_ = directory;
  if (retrying([&] { return ::flock(directory, LOCK_EX | LOCK_NB); }) == 0)
    return BoardLock::kTaken;
  if (errno == EWOULDBLOCK) return BoardLock::kHeldElsewhere;
  return fail(err, errno), BoardLock::kFailed;
}

std::string PosixNightSystem::board_name() {
  char name[PATH_MAX];
  if (!::getcwd(name, sizeof name)) return ".";
  return name;
}

std::string PosixNightSystem::local_date_time() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

bool PosixNightSystem::file_status(const std::string& name, FileStatus& file, std::string* err) {
  At at;
  file = {};
  // A name in a directory that is not there is not there either.
  if (!resolve(name, at.dir, at.leaf, err)) return errno == ENOENT || errno == ENOTDIR;
  struct stat status;
  if (!identity_at(at.dir, at.leaf.c_str(), AT_SYMLINK_NOFOLLOW, status, file.id)) {
    file.id = {};
    return errno == ENOENT || errno == ENOTDIR || fail(err, errno);
  }
  file.kind = kind_of(status.st_mode);
  if (file.kind == FileKind::kPlain) {
    file.size = static_cast<std::uint64_t>(status.st_size);
  } else {
    file.id = {};
  }
  return true;
}

bool PosixNightSystem::rename(const std::string& from, const std::string& to, bool replace,
                              std::string* err) {
  At source, target;
  if (!resolve(from, source.dir, source.leaf, err) || !resolve(to, target.dir, target.leaf, err)) {
    return false;
  }
  const char* from_leaf = source.leaf.c_str();
  const char* to_leaf = target.leaf.c_str();
  if (replace) {
    return ::renameat(source.dir, from_leaf, target.dir, to_leaf) == 0 || fail(err, errno);
  }
  if (::renameat2(source.dir, from_leaf, target.dir, to_leaf, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return fail(err, errno);
  // A file system without the no-replace rename: a second name, which fails
  // when the name exists, then the first name goes. Where it cannot, the
  // second name goes again: a rename that failed leaves the file under its
  // one name (a night cut off between the two is the next night's to end).
  if (::linkat(source.dir, from_leaf, target.dir, to_leaf, 0) != 0) return fail(err, errno);
  if (::unlinkat(source.dir, from_leaf, 0) == 0) return true;
  int error = errno;
  ::unlinkat(target.dir, to_leaf, 0);
  return fail(err, error);
}

Outcome PosixNightSystem::exchange(const std::string& a, const std::string& b, std::string* err) {
  At first, second;
  if (!resolve(a, first.dir, first.leaf, err) || !resolve(b, second.dir, second.leaf, err)) {
    return Outcome::kFailed;
  }
  if (::renameat2(first.dir, first.leaf.c_str(), second.dir, second.leaf.c_str(),
                  RENAME_EXCHANGE) == 0) {
    return Outcome::kDone;
  }
  // A kernel or file system without the exchange.
  if (errno == EINVAL || errno == ENOSYS) return Outcome::kUnsupported;
  return fail(err, errno), Outcome::kFailed;
}

bool PosixNightSystem::remove(const std::string& name, std::string* err) {
  At at;
  if (!resolve(name, at.dir, at.leaf, err)) return false;
  return ::unlinkat(at.dir, at.leaf.c_str(), 0) == 0 || errno == ENOENT || fail(err, errno);
}

Outcome PosixNightSystem::link(const std::string& from, const std::string& to, std::string* err) {
  At source, target;
  if (!resolve(from, source.dir, source.leaf, err) || !resolve(to, target.dir, target.leaf, err)) {
    return Outcome::kFailed;
  }
  // linkat without AT_SYMLINK_FOLLOW gives a second name to the name itself.
  if (::linkat(source.dir, source.leaf.c_str(), target.dir, target.leaf.c_str(), 0) == 0) {
    return Outcome::kDone;
  }
  // A file system without second names, or one across file systems, or
  // none allowed for this file (a kernel that protects hard links).
  if (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP ||
      errno == ENOSYS) {
    return Outcome::kUnsupported;
  }
  return fail(err, errno), Outcome::kFailed;
}

bool PosixNightSystem::make_directory(const std::string& name, std::string* err) {
  if (held_ >= 0) return fail(err, EBUSY);
  if (::mkdirat(board_, name.c_str(), 0700) != 0) return fail(err, errno);
  Fd fd(::openat(board_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(err, errno);
  // Whatever somebody put in its place between the two calls is not ours.
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return fail(err, errno);
  if (status.st_uid != ::geteuid()) return fail(err, EEXIST);
  held_ = fd.release();
  held_name_ = name;
  return true;
}

bool PosixNightSystem::remove_tree(const std::string& name, std::string* err) {
  if (held_ >= 0 && name == held_name_) {
    ::close(held_);
    held_ = -1;
  }
  At at;
  if (!resolve(name, at.dir, at.leaf, err)) return false;
  struct stat status;
  if (::fstatat(at.dir, at.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || fail(err, errno);
  }
  if (!S_ISDIR(status.st_mode)) return remove(name, err);
  Fd fd(::openat(at.dir, at.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(err, errno);
  bool emptied = empty_directory(fd.get(), err);
  fd.reset();
  // What could not be emptied keeps its own reason.
  if (!emptied) return false;
  return ::unlinkat(at.dir, at.leaf.c_str(), AT_REMOVEDIR) == 0 || fail(err, errno);
}

bool PosixNightSystem::hold_node(const std::string& name, std::string* err) {
  if (nodes_.count(name)) return true;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return fail(err, EINVAL);
  }
  struct stat here;
  if (::fstatat(board_, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return fail(err, std::string("is missing"));
    return fail(err, errno);
  }
  if (!S_ISDIR(here.st_mode) && !S_ISLNK(here.st_mode)) {
    return fail(err, std::string("is not a directory"));
  }
  // A link is followed as one in the board's path is, by the rule of the
  // user who started the night, whoever the night runs as now.
  std::string why;
  Fd path(walk_to_directory(board_, name, starter_, ".", &why));
  if (!path.valid()) return fail(err, std::string("cannot be entered: ") + why);
  // Opened again as the identity in force, as the board was.
  Fd fd(::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(err, std::string("cannot be entered: ") + std::strerror(errno));
  struct stat node, board;
  if (::fstat(fd.get(), &node) != 0 || ::fstat(board_, &board) != 0) return fail(err, errno);
  if (node.st_uid != board.st_uid) {
    return fail(err, "belongs to " + user_words(node.st_uid) + ", not to the board's owner, " +
                         user_words(board.st_uid));
  }
  nodes_[name] = fd.release();
  return true;
}

bool PosixNightSystem::sync_directory(const std::string& name, std::string* err) {
  auto node = nodes_.find(name);
  int dir = name.empty()                       ? board_
            : node != nodes_.end()             ? node->second
            : held_ >= 0 && name == held_name_ ? held_
                                               : -1;
  if (dir < 0) return fail(err, ENOENT);
  return ::fsync(dir) == 0 || errno == EINVAL || fail(err, errno);
}

bool PosixNightSystem::open(const std::string& name, bool lock, int& handle, std::string* err,
                            bool* held_elsewhere) {
  At at;
  if (!resolve(name, at.dir, at.leaf, err)) return false;
  int fd = open_plain(at, O_RDONLY, err);
  if (fd < 0) return false;
  // A file system that keeps no locks is used without one, as kestiv does.
  if (lock && retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno != ENOLCK &&
      errno != EOPNOTSUPP && errno != EINVAL) {
    if (held_elsewhere) *held_elsewhere = errno == EWOULDBLOCK;
    fail(err, errno);
    ::close(fd);
    return false;
  }
  handle = fd;
  return true;
}

bool PosixNightSystem::create(const std::string& name, int& handle, std::string* err) {
  At at;
  if (!resolve(name, at.dir, at.leaf, err)) return false;
  int fd = open_plain(at, O_RDWR | O_CREAT | O_EXCL, err, 0600);
  if (fd < 0) return false;
  handle = fd;
  return true;
}

bool PosixNightSystem::open_for_append(const std::string& name, int& handle, std::string* err) {
  At at;
  if (!resolve(name, at.dir, at.leaf, err)) return false;
  int fd = open_plain(at, O_RDWR | O_APPEND, err);
  if (fd < 0) return false;
  handle = fd;
  return true;
}

bool PosixNightSystem::truncate(int handle, std::uint64_t length, std::string* err) {
  return retrying([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) == 0 ||
         fail(err, errno);
}

bool PosixNightSystem::close(int handle, std::string* err) {
  if (handle < 0) return fail(err, EBADF);
  return close_checked(handle, err);
}

bool PosixNightSystem::size(int handle, std::uint64_t& length, std::string* err) {
  struct stat status;
  if (::fstat(handle, &status) != 0) return fail(err, errno);
  length = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool PosixNightSystem::read(int handle, std::uint64_t offset, std::uint64_t size, std::string& data,
                            std::string* err) {
  char buffer[65536];
  while (size > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof buffer));
    ssize_t got =
        retrying([&] { return ::pread(handle, buffer, want, static_cast<off_t>(offset)); });
    if (got < 0) return fail(err, errno);
    if (got == 0) return true;
    data.append(buffer, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::uint64_t>(got);
  }
  return true;
}

bool PosixNightSystem::copy(int from, std::uint64_t offset, std::uint64_t size, int to,
                            std::string* err) {
  // The kernel copies (or shares) the bytes itself where it can.
  loff_t in = static_cast<loff_t>(offset);
  while (size > 0) {
    ssize_t done = retrying([&] {
      return ::copy_file_range(from, &in, to, nullptr, static_cast<std::size_t>(size), 0);
    });
    if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      break;
    }
    if (done < 0) return fail(err, errno);
    if (done == 0) return fail(err, "the file is shorter than it was");
    size -= static_cast<std::uint64_t>(done);
  }
  char buffer[65536];
  while (size > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof buffer));
    ssize_t got = retrying([&] { return ::pread(from, buffer, want, in); });
    if (got < 0) return fail(err, errno);
    if (got == 0) return fail(err, "the file is shorter than it was");
    if (!write_all(to, buffer, static_cast<std::size_t>(got), err)) return false;
    in += got;
    size -= static_cast<std::uint64_t>(got);
  }
  return true;
}

bool PosixNightSystem::write(int handle, std::string_view data, std::string* err) {
  return write_all(handle, data.data(), data.size(), err);
}

bool PosixNightSystem::sync(int handle, std::string* err) {
  // A file system that cannot sync (EINVAL) keeps what it has.
  return ::fsync(handle) == 0 || errno == EINVAL || fail(err, errno);
}

bool PosixNightSystem::sync_file(const std::string& name, std::string* err) {
  int handle = -1;
  if (!open(name, false, handle, err, nullptr)) return false;
  bool synced = sync(handle, err);
  return close_checked(handle, err) && synced;
}

bool PosixNightSystem::give_mode(int model, const std::string& to, std::string* err) {
  At at;
  if (!resolve(to, at.dir, at.leaf, err)) return false;
  struct stat status;
  if (::fstat(model, &status) != 0) return fail(err, errno);
  Fd file(open_plain(at, O_RDONLY, err));
  if (!file.valid()) return false;
  return ::fchmod(file.get(), status.st_mode & 07777) == 0 || fail(err, errno);
}

bool PosixNightSystem::create_like(int model_handle, const std::string& name, std::string* err) {
  At at;
  if (!resolve(name, at.dir, at.leaf, err)) return false;
  struct stat model;
  if (::fstat(model_handle, &model) != 0) return fail(err, errno);
  // The file is made nameless, given its owner and permissions, and only
  // then named: a writer never meets it half made.
  Fd file(::openat(at.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  bool nameless = file.valid();
  // A file system without nameless files: made at the name at once, with the
  // permissions it is to have.
  if (!nameless && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    file.reset(open_plain(at, O_WRONLY | O_CREAT | O_EXCL, err, model.st_mode & 0777));
    if (!file.valid()) return false;
  }
  if (!file.valid()) return fail(err, errno);
  struct stat made;
  if (::fstat(file.get(), &made) != 0) return fail(err, errno);
  uid_t owner = model.st_uid == made.st_uid ? static_cast<uid_t>(-1) : model.st_uid;
  gid_t group = model.st_gid == made.st_gid ? static_cast<gid_t>(-1) : model.st_gid;
  bool changes_owner = owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1);
  if (changes_owner && ::fchown(file.get(), owner, group) != 0) {
    // Not ours to give: no log at all for a moment beats one its writer may
    // not open, since the board makes its own.
    file.reset();
    if (!nameless) ::unlinkat(at.dir, at.leaf.c_str(), 0);
    return true;
  }
  if (::fchmod(file.get(), model.st_mode & 07777) != 0) return fail(err, errno);
  if (!nameless) return close_checked(file.release(), err);
  // A nameless file is named through its /proc entry (a link by descriptor
  // itself would need a privilege).
  std::string self = "/proc/self/fd/" + std::to_string(file.get());
  return ::linkat(AT_FDCWD, self.c_str(), at.dir, at.leaf.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
         fail(err, errno);
}

ProgramRun PosixNightSystem::run(const std::string& program, const std::string& directory,
                                 std::int64_t timeout_ms) {
  ProgramRun run;
  run.path = program;
  if (held_ < 0 || directory != held_name_) {
    run.start_error = std::strerror(ENOENT);
    return run;
  }
  if (int asked = signal_received()) {
    run.ended_by_signal = asked;
    run.start_error = "the wrapper was asked to end (" + signal_name(asked) + ")";
    return run;
  }
  int lookup = 0;
  auto found = find_program(program, lookup);
  if (!found) {
    run.start_error = std::strerror(lookup);
    return run;
  }
  run.path = *found;
  // Everything the child needs is made before the fork: after it, the child
  // calls only what is safe in a child of a process.
  std::vector<std::string> environment = environment_of_identity();
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  Fd output_read, output_write, errors_read, errors_write, report_read, report_write;
  if (!make_pipe(output_read, output_write) || !make_pipe(errors_read, errors_write) ||
      !make_pipe(report_read, report_write)) {
    run.start_error = std::strerror(errno);
    return run;
  }
  EndSignalsHeld ends;
  pid_t wrapper = ::getpid();
  pid_t child = ::fork();
  if (child == 0) {
    start_child(run.path.c_str(), envp.data(), held_, output_write.get(), errors_write.get(),
                report_write.get(), wrapper);
  }
  int fork_error = errno;
  output_write.reset();
  errors_write.reset();
  report_write.reset();
  if (child < 0) {
    run.start_error = std::strerror(fork_error);
    return run;
  }
  int exec_error = 0;
  bool exec_failed = retrying([&] {
                       return ::read(report_read.get(), &exec_error, sizeof exec_error);
                     }) == static_cast<ssize_t>(sizeof exec_error);
  report_read.reset();

  // Until the program itself ends, the time is up, or the wrapper is asked
  // to end. A process it started may still hold its output: that is no
  // reason to wait.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  RunStreams streams{{{output_read.get(), POLLIN, 0}, {errors_read.get(), POLLIN, 0}}};
  int wait_status = 0;
  Wait waited = Wait::kRunning;
  for (;;) {
    waited = wait_until(child, Clock::now(), wait_status, &run.wait_error);
    if (waited != Wait::kRunning) break;
    if (int asked = signal_received()) {
      run.ended_by_signal = asked;
      break;
    }
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      run.timed_out = true;
      break;
    }
    // Short, to see the program's end while another process holds its pipes.
    auto nap = std::min<Clock::duration>(left, std::chrono::milliseconds(50));
    timespec wait{0, std::chrono::duration_cast<std::chrono::nanoseconds>(nap).count()};
    if (::ppoll(streams.fds, 2, &wait, &ends.waiting) > 0) streams.take_ready(run.output);
  }
  if (waited == Wait::kRunning) {
    ::kill(-child, SIGTERM);
    waited = wait_until(child, Clock::now() + kGraceAfterTerminate, wait_status, &run.wait_error);
    if (waited == Wait::kRunning) {
      ::kill(-child, SIGKILL);
      wait_until(child, Clock::time_point::max(), wait_status, &run.wait_error);
    }
  }
  // Whatever the run left behind goes with it, in its group or not.
  ::kill(-child, SIGKILL);
  end_what_is_left();
  // Nothing holds the pipes now but what escaped the wrapper: what is in
  // them is read to their end, for a moment at the most.
  auto last = Clock::now() + std::chrono::seconds(1);
  while (streams.open()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last - Clock::now());
    if (left.count() <= 0) break;
    if (::poll(streams.fds, 2, static_cast<int>(left.count())) > 0) {
      streams.take_ready(run.output);
    }
  }
  run.started = !exec_failed;
  if (exec_failed) run.start_error = std::strerror(exec_error);
  run.status = status_of(wait_status);
  if (waited == Wait::kEnded && WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  return run;
}
