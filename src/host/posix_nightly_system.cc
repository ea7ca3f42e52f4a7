#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "host/nightly_system.h"
#include "host/posix_identity.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a run asked to end may take before it is killed.
constexpr auto kGraceAfterTerminate = std::chrono::seconds(5);

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool copy_descriptor(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(to, buffer, static_cast<std::size_t>(got))) return false;
  }
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

// Waits for the child until `until`; true when it ended (its status set).
bool wait_until(pid_t child, Clock::time_point until, int& wait_status) {
  for (;;) {
    pid_t done = ::waitpid(child, &wait_status, WNOHANG);
    if (done == child) return true;
    if (done < 0 && errno != EINTR) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The child's side: its own process group (so that the whole group can be
// ended), the directory, null input, the pipe as output. An exec failure's
// errno goes back through `report`.
[[noreturn]] void start_child(const std::string& program, const std::string& directory, int output,
                              int report) {
  ::setpgid(0, 0);
  int input = ::open("/dev/null", O_RDONLY);
  int error = 0;
  if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0) error = errno;
  if (error == 0 && ::chdir(directory.c_str()) != 0) error = errno;
  if (error == 0) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execvp(program.c_str(), argv);
    error = errno;
  }
  write_all(report, reinterpret_cast<const char*>(&error), sizeof error);
  ::_exit(127);
}

}  // namespace

const bool kNightlyLogInBoard = false;
const bool kRenameReplacesOpenFiles = true;
const char kKestivProgramFile[] = "kestiv";

bool enter_board(const std::string& board) {
  return ::chdir(board.c_str()) == 0;
}

std::string current_directory() {
  char name[PATH_MAX];
  if (!::getcwd(name, sizeof name)) return ".";
  return name;
}

const char* take_board_owner_identity() {
  return take_directory_owner_identity();
}

bool lock_board() {
  // The lock is on the directory itself: no file of the wrapper's own in the
  // board, and it ends with the process however the process ends.
  int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  if (::flock(directory, LOCK_EX | LOCK_NB) != 0) {
    ::close(directory);
    return false;
  }
  return true;  // held open until the process ends
}

std::string local_date_time() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::optional<std::uint64_t> file_size(const std::string& name) {
  struct stat status;
  if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool is_plain_file(const std::string& name) {
  struct stat status;
  return ::lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool name_exists(const std::string& name) {
  struct stat status;
  return ::lstat(name.c_str(), &status) == 0;
}

bool rename_name(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a second name, which fails
  // when the name exists, then the first name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

bool remove_name(const std::string& name) {
  return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

bool link_or_copy(const std::string& from, const std::string& to) {
  // A link's target may lie outside the board: it is read, never given a
  // second name, so that nothing of it changes.
  if (is_plain_file(from)) {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
  }
  return copy_file(from, to);
}

bool copy_file(const std::string& from, const std::string& to) {
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  struct stat status;
  if (::fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(source);
    return false;
  }
  int copy = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    status.st_mode & 0666);
  bool done = copy >= 0 && copy_descriptor(source, copy);
  if (copy >= 0 && ::close(copy) != 0) done = false;
  ::close(source);
  if (!done && copy >= 0) ::unlink(to.c_str());
  return done;
}

bool copy_permissions(const std::string& from, const std::string& to) {
  struct stat model;
  if (::lstat(from.c_str(), &model) != 0 || !S_ISREG(model.st_mode)) return false;
  return ::chmod(to.c_str(), model.st_mode & 07777) == 0;
}

bool create_empty_file(const std::string& name, const std::string& like) {
  int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file < 0) return false;
  struct stat model;
  if (::stat(like.c_str(), &model) == 0 && S_ISREG(model.st_mode)) {
    ::fchmod(file, model.st_mode & 07777);
  }
  return ::close(file) == 0;
}

bool append_to_file(const std::string& name, const std::string& data) {
  int file = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file < 0) return false;
  bool done = write_all(file, data.data(), data.size());
  return ::close(file) == 0 && done;
}

bool make_directory(const std::string& name) {
  return ::mkdir(name.c_str(), 0700) == 0;
}

bool remove_tree(const std::string& name) {
  struct stat status;
  if (::lstat(name.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return ::unlink(name.c_str()) == 0;
  DIR* directory = ::opendir(name.c_str());
  if (!directory) return false;
  bool all = true;
  while (const dirent* entry = ::readdir(directory)) {
    std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    all = remove_tree(name + "/" + child) && all;
  }
  ::closedir(directory);
  return ::rmdir(name.c_str()) == 0 && all;
}

HeldFile::HeldFile(const std::string& name) : handle_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldFile::~HeldFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool HeldFile::is_open() const {
  return handle_ >= 0;
}

std::uint64_t HeldFile::size() const {
  struct stat status;
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::string HeldFile::read_from(std::uint64_t offset) const {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(handle_), buffer, sizeof buffer,
                          static_cast<off_t>(offset + data.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return data;
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> program_beside_self(const std::string& name) {
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::nullopt;
  std::string path(self, static_cast<std::size_t>(length));
  path = path.substr(0, path.rfind('/') + 1) + name;
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

std::string program_name_from_here(const std::string& name) {
  if (name.find('/') == std::string::npos || name[0] == '/') return name;
  return current_directory() + "/" + name;
}

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

ProgramRun run_program(const std::string& program, const std::string& directory,
                       int timeout_seconds) {
  ProgramRun run;
  int output[2], report[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return run;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(output[0]);
    ::close(output[1]);
    return run;
  }
  pid_t child = ::fork();
  if (child == 0) start_child(program, directory, output[1], report[1]);
  ::close(output[1]);
  ::close(report[1]);
  if (child < 0) {
    ::close(output[0]);
    ::close(report[0]);
    return run;
  }
  ::setpgid(child, child);  // as the child does, whichever comes first
  int exec_error = 0;
  bool exec_failed = ::read(report[0], &exec_error, sizeof exec_error) == sizeof exec_error;
  ::close(report[0]);

  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  bool open = true;
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd wanted{output[0], POLLIN, 0};
    int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      open = false;
    else
      run.output.append(buffer, static_cast<std::size_t>(got));
  }
  int wait_status = 0;
  if (!wait_until(child, deadline, wait_status)) {
    run.timed_out = true;
    ::kill(-child, SIGTERM);
    if (!wait_until(child, Clock::now() + kGraceAfterTerminate, wait_status)) {
      ::kill(-child, SIGKILL);
      while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // Whatever the run left behind in its group goes with it.
  ::kill(-child, SIGKILL);
  ::close(output[0]);
  run.started = !exec_failed;
  run.status = status_of(wait_status);
  return run;
}
