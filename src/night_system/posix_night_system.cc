#include "night_system/posix_night_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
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
  int fd = retrying([&] {
    return ::openat(at.dir, at.leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    mode);
  });
  if (fd < 0) {
    fail(err, errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno));
    return -1;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    fail(err, errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    fail(err, "it is not a plain file");
    ::close(fd);
    return -1;
  }
  return fd;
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

// The identity of what `dir` and `leaf` name (with AT_EMPTY_PATH and "",
// of `dir` itself), with the birth time as its stamp where the file system
// keeps one.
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
  int listing = ::dup(fd);
  DIR* directory = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!directory) {
    if (listing >= 0) ::close(listing);
    return fail(err, errno);
  }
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
      int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) {
        all = fail(err, errno);
        continue;
      }
      bool inner_emptied = empty_directory(inner, err);
      ::close(inner);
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

// Walks `path` one name at a time and returns a path descriptor of the
// directory at its end. A link is followed only where the superuser or this
// process's own user owns it: nobody else can send the night elsewhere.
int walk_to_directory(const std::string& path, std::string* err) {
  bool absolute = path.starts_with('/');
  int at = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return fail(err, errno), -1;
  std::string walked = absolute ? "" : ".";
  std::vector<std::string> todo;
  push_names(path, todo);
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    std::string here = walked + "/" + name;
    int next = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (next < 0 || ::fstat(next, &status) != 0) {
      fail(err, std::string(std::strerror(errno)) + " at " + here);
      if (next >= 0) ::close(next);
      ::close(at);
      return -1;
    }
    if (S_ISLNK(status.st_mode)) {
      char target[PATH_MAX];
      ssize_t length = -1;
      bool trusted = status.st_uid == 0 || status.st_uid == ::geteuid();
      if (trusted && ++links <= kMostLinks) length = ::readlinkat(next, "", target, sizeof target);
      ::close(next);
      if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) {
        ::close(at);
        if (!trusted) {
          fail(err, here + " is a symbolic link of user " + std::to_string(status.st_uid) +
                        "'s, and only the superuser's links are followed");
        } else {
          fail(err, std::string(std::strerror(links > kMostLinks ? ELOOP : errno)) + " at " + here);
        }
        return -1;
      }
      std::string to(target, static_cast<std::size_t>(length));
      if (to.starts_with('/')) {
        ::close(at);
        at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) return fail(err, errno), -1;
        walked = "";
      }
      push_names(to, todo);
      continue;
    }
    ::close(at);
    at = next;
    if (!S_ISDIR(status.st_mode)) {
      ::close(at);
      return fail(err, std::string(std::strerror(ENOTDIR)) + " at " + here), -1;
    }
    walked = here;
  }
  return at;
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
// terminal, and a process group that can be ended whole), every signal as a
// new program expects it, null input, the two pipes as output and errors, no
// other descriptor, the directory, the program itself. An exec failure's
// errno goes back through `report`.
[[noreturn]] void start_child(const char* path, char* const* environment, int directory, int output,
                              int errors, int report) {
  ::setsid();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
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
// exists. Nothing when none does.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = ::getenv("PATH");
  for (const std::string& file : program_search_list(name, path ? path : kRunPath)) {
    struct stat status;
    if (::stat(file.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) return file;
  }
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

}  // namespace

PosixNightSystem::~PosixNightSystem() {
  if (held_ >= 0) ::close(held_);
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
  int fd = walk_to_directory(board, err);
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
  // when the name exists, then the first name goes.
  if (::linkat(source.dir, from_leaf, target.dir, to_leaf, 0) != 0) return fail(err, errno);
  return ::unlinkat(source.dir, from_leaf, 0) == 0 || fail(err, errno);
}

Exchange PosixNightSystem::exchange(const std::string& a, const std::string& b,
                                    std::string* err) {
  At first, second;
  if (!resolve(a, first.dir, first.leaf, err) || !resolve(b, second.dir, second.leaf, err)) {
    return Exchange::kFailed;
  }
  if (::renameat2(first.dir, first.leaf.c_str(), second.dir, second.leaf.c_str(),
                  RENAME_EXCHANGE) == 0) {
    return Exchange::kDone;
  }
  // A kernel or file system without the exchange.
  if (errno == EINVAL || errno == ENOSYS) return Exchange::kUnsupported;
  return fail(err, errno), Exchange::kFailed;
}

bool PosixNightSystem::remove(const std::string& name, std::string* err) {
  At at;
  if (!resolve(name, at.dir, at.leaf, err)) return false;
  return ::unlinkat(at.dir, at.leaf.c_str(), 0) == 0 || errno == ENOENT || fail(err, errno);
}

bool PosixNightSystem::link_or_copy(const std::string& from, const std::string& to,
                                    std::string* err) {
  At source, target;
  if (!resolve(from, source.dir, source.leaf, err) || !resolve(to, target.dir, target.leaf, err)) {
    return false;
  }
  FileStatus status;
  if (!file_status(from, status, err)) return false;
  if (status.kind != FileKind::kPlain) return fail(err, "it is not a plain file");
  // linkat without AT_SYMLINK_FOLLOW gives a second name to the name itself.
  if (::linkat(source.dir, source.leaf.c_str(), target.dir, target.leaf.c_str(), 0) == 0) {
    return true;
  }
  if (errno == EEXIST) return fail(err, errno);
  int original = -1, copy_handle = -1;
  if (!open(from, false, original, err, nullptr)) return false;
  std::uint64_t length = 0;
  bool done = size(original, length, err) && create(to, copy_handle, err) &&
              copy(original, 0, length, copy_handle, err) && give_mode(original, to, err);
  if (copy_handle >= 0) done = close_checked(copy_handle, err) && done;
  ::close(original);
  if (!done) remove(to, nullptr);
  return done;
}

bool PosixNightSystem::make_directory(const std::string& name, std::string* err) {
  if (held_ >= 0) return fail(err, EBUSY);
  if (::mkdirat(board_, name.c_str(), 0700) != 0) return fail(err, errno);
  int fd = ::openat(board_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(err, errno);
  // Whatever somebody put in its place between the two calls is not ours.
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    fail(err, errno);
    ::close(fd);
    return false;
  }
  if (status.st_uid != ::geteuid()) {
    ::close(fd);
    return fail(err, EEXIST);
  }
  held_ = fd;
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
  int fd = ::openat(at.dir, at.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(err, errno);
  bool emptied = empty_directory(fd, err);
  ::close(fd);
  // What could not be emptied keeps its own reason.
  if (!emptied) return false;
  return ::unlinkat(at.dir, at.leaf.c_str(), AT_REMOVEDIR) == 0 || fail(err, errno);
}

bool PosixNightSystem::sync_directory(const std::string& name, std::string* err) {
  int dir = name.empty() ? board_ : (held_ >= 0 && name == held_name_ ? held_ : -1);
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
  int file = open_plain(at, O_RDONLY, err);
  if (file < 0) return false;
  bool done = ::fchmod(file, status.st_mode & 07777) == 0 || fail(err, errno);
  ::close(file);
  return done;
}

bool PosixNightSystem::create_like(int model_handle, const std::string& name, std::string* err) {
  At at;
  if (!resolve(name, at.dir, at.leaf, err)) return false;
  struct stat model;
  if (::fstat(model_handle, &model) != 0) return fail(err, errno);
  // The file is made nameless, given its owner and permissions, and only
  // then named: a writer never meets it half made.
  int file = ::openat(at.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  bool nameless = file >= 0;
  // A file system without nameless files: made at the name at once, with the
  // permissions it is to have.
  if (!nameless && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    file = open_plain(at, O_WRONLY | O_CREAT | O_EXCL, err, model.st_mode & 0777);
    if (file < 0) return false;
  }
  if (file < 0) return fail(err, errno);
  struct stat made;
  if (::fstat(file, &made) != 0) {
    ::close(file);
    return fail(err, errno);
  }
  uid_t owner = model.st_uid == made.st_uid ? static_cast<uid_t>(-1) : model.st_uid;
  gid_t group = model.st_gid == made.st_gid ? static_cast<gid_t>(-1) : model.st_gid;
  bool changes_owner = owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1);
  if (changes_owner && ::fchown(file, owner, group) != 0) {
    // Not ours to give: no log at all for a moment beats one its writer may
    // not open, since the board makes its own.
    ::close(file);
    if (!nameless) ::unlinkat(at.dir, at.leaf.c_str(), 0);
    return true;
  }
  if (::fchmod(file, model.st_mode & 07777) != 0) {
    ::close(file);
    return fail(err, errno);
  }
  if (!nameless) return close_checked(file, err);
  // A nameless file is named through its /proc entry (a link by descriptor
  // itself would need a privilege).
  std::string self = "/proc/self/fd/" + std::to_string(file);
  bool named = ::linkat(AT_FDCWD, self.c_str(), at.dir, at.leaf.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
               fail(err, errno);
  ::close(file);
  return named;
}

ProgramRun PosixNightSystem::run(const std::string& program, const std::string& directory,
                                 std::int64_t timeout_ms) {
  ProgramRun run;
  run.path = program;
  if (held_ < 0 || directory != held_name_) {
    run.start_error = std::strerror(ENOENT);
    return run;
  }
  auto found = find_program(program);
  if (!found) {
    run.start_error = std::strerror(ENOENT);
    return run;
  }
  run.path = *found;
  // Everything the child needs is made before the fork: after it, the child
  // calls only what is safe in a child of a process.
  std::vector<std::string> environment = environment_of_identity();
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int output[2], errors[2], report[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return run.start_error = std::strerror(errno), run;
  if (::pipe2(errors, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    run.start_error = std::strerror(errno);
    for (int fd : {output[0], output[1], errors[0], errors[1]}) ::close(fd);
    return run;
  }
  pid_t child = ::fork();
  if (child == 0)
    start_child(run.path.c_str(), envp.data(), held_, output[1], errors[1], report[1]);
  int fork_error = errno;
  for (int fd : {output[1], errors[1], report[1]}) ::close(fd);
  if (child < 0) {
    for (int fd : {output[0], errors[0], report[0]}) ::close(fd);
    run.start_error = std::strerror(fork_error);
    return run;
  }
  int exec_error = 0;
  bool exec_failed = retrying([&] { return ::read(report[0], &exec_error, sizeof exec_error); }) ==
                     static_cast<ssize_t>(sizeof exec_error);
  ::close(report[0]);

  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd streams[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    int ready = ::poll(streams, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (streams[0].revents && !drain(output[0], run.output)) streams[0].fd = -1;
    std::string said;
    if (streams[1].revents && !drain(errors[0], said)) streams[1].fd = -1;
    // The run's errors go on to the wrapper's own as they come.
    std::string ignored;
    if (!said.empty()) write_all(2, said.data(), said.size(), &ignored);
  }
  int wait_status = 0;
  Wait waited = wait_until(child, deadline, wait_status, &run.wait_error);
  if (waited == Wait::kRunning) {
    run.timed_out = true;
    ::kill(-child, SIGTERM);
    waited = wait_until(child, Clock::now() + kGraceAfterTerminate, wait_status, &run.wait_error);
    if (waited == Wait::kRunning) {
      ::kill(-child, SIGKILL);
      waited = wait_until(child, Clock::time_point::max(), wait_status, &run.wait_error);
    }
  }
  // Whatever the run left behind in its group goes with it.
  ::kill(-child, SIGKILL);
  ::close(output[0]);
  ::close(errors[0]);
  run.started = !exec_failed;
  if (exec_failed) run.start_error = std::strerror(exec_error);
  run.status = status_of(wait_status);
  return run;
}
