#include "host/posix_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/cursor_report.h"
#include "host/failure_numbers.h"
#include "host/posix_identity.h"

namespace {

// Makes a system call again for as long as a signal interrupts it; returns
// what the last attempt returned. Async-signal-safe.
template <typename SystemCall>
auto retrying(SystemCall call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

int retry_open(const char* name, int flags, mode_t mode = 0) {
  return retrying([&] { return ::open(name, flags | O_CLOEXEC | O_NOCTTY, mode); });
}

// Whether `st` is the null device, which ends at once and takes every write.
bool is_null_device(const struct stat& st) {
  struct stat null;
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         st.st_rdev == null.st_rdev;
}

// Opens a file without waiting (a pipe with no writer would block the open,
// a terminal or serial line a read), then looks at what was opened: a pipe,
// a socket or a block device is refused, and so, for an input, is any
// character device but the null device, since it never ends. A disk file
// goes back to blocking calls; a character device kept as a bulletin stays
// non-blocking, so that a device that does not take its bytes gives an error
// instead of a wait.
int open_file(const char* name, int flags, bool input, int& fd, mode_t mode = 0) {
  fd = retry_open(name, flags | O_NONBLOCK, mode);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  bool usable = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ||
                (S_ISCHR(st.st_mode) && (!input || is_null_device(st)));
  if (!usable) {
    ::close(fd);
    return kNotAFileError;
  }
  if (!S_ISCHR(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return 0;
}

// Takes a lock without waiting. A file system that keeps no locks is used
// without one; a lock held by another process is an error.
int take_lock(int fd, int kind) {
  if (retrying([&] { return ::flock(fd, kind | LOCK_NB); }) == 0) return 0;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return 0;
  return errno;
}

int open_locked(const std::string& name, int flags, int lock, int& handle) {
  int fd = -1;
  bool input = (flags & O_ACCMODE) == O_RDONLY;
  if (int error = open_file(name.c_str(), flags, input, fd)) return error;
  if (int error = take_lock(fd, lock)) {
    ::close(fd);
    return error;
  }
  handle = fd;
  return 0;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = retrying([&] { return ::write(fd, data, size); });
    if (n <= 0) return;  // the stream refuses: drop the rest
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Waits up to `milliseconds` for input on `fd`.
bool input_ready(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  int n = retrying([&] { return ::poll(&p, 1, milliseconds); });
  return n > 0 && (p.revents & POLLIN);
}

// Whether `fd` is a terminal whose foreground process group is this run's:
// in the background, the terminal would stop the run at its first query.
bool is_foreground_terminal(int fd) {
  return ::isatty(fd) == 1 && ::tcgetpgrp(fd) == ::getpgrp();
}

// What a termination signal hands back: the terminal whose settings are
// changed just now (-1: none) with the settings it had, and the display once
// the run has drawn on it. Atomics, so that the handler sees the settings
// stored before the descriptor.
std::atomic<int> raw_terminal{-1};
termios raw_terminal_saved;
std::atomic<int> drawn_display{-1};

// As many as PosixHost keeps saved handlers for.
const int kTerminationSignals[3] = {SIGTERM, SIGHUP, SIGQUIT};
const int kIgnoredSignals[3] = {SIGXFSZ, SIGTTOU, SIGTTIN};

// The files to put back after a failure or a termination signal, each
// through a descriptor of its own, so that the run may close its handle.
// Changed only while the termination signals are blocked, so the handler
// sees every record whole.
struct NotedFile {
  int fd = -1;
  off_t position = 0;
  std::size_t tail_size = 0;
  char tail[Host::kLongestTail];
};
NotedFile noted_files[4];

// Blocks the termination signals for as long as it lives.
class TerminationBlocked {
 public:
  TerminationBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kTerminationSignals) sigaddset(&blocked, signal);
    ::sigprocmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~TerminationBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// Puts every noted file back and forgets it; async-signal-safe. A file is
// synced once it is back, so that a power cut cannot bring tonight's bytes
// back either.
void roll_back_noted_files() {
  for (NotedFile& file : noted_files) {
    if (file.fd < 0) continue;
    std::size_t done = 0;
    while (done < file.tail_size) {
      ssize_t n = retrying([&] {
        return ::pwrite(file.fd, file.tail + done, file.tail_size - done,
                        file.position + static_cast<off_t>(done));
      });
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    retrying(
        [&] { return ::ftruncate(file.fd, file.position + static_cast<off_t>(file.tail_size)); });
    retrying([&] { return ::fdatasync(file.fd); });
    ::close(file.fd);
    file.fd = -1;
  }
}

// Puts a terminal into byte-at-a-time input without echo and without
// signals; returns false when `fd` is not a terminal.
bool enter_raw_input(int fd, termios& saved) {
  if (::tcgetattr(fd, &saved) != 0) return false;
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw_terminal_saved = saved;
  raw_terminal.store(fd);
  if (::tcsetattr(fd, TCSANOW, &raw) == 0) return true;
  raw_terminal.store(-1);
  return false;
}

void leave_raw_input(int fd, const termios& saved) {
  retrying([&] { return ::tcsetattr(fd, TCSANOW, &saved); });
  raw_terminal.store(-1);
}

// SIGTERM, SIGHUP or SIGQUIT: the bulletin files are put back as they were,
// the terminal gets back its settings, its colours and a visible cursor, as
// at a normal end, and the process then ends by the same signal, so that its
// parent sees why. Only async-signal-safe calls here.
void on_termination(int signal) {
  roll_back_noted_files();
  int terminal = raw_terminal.load();
  if (terminal >= 0) ::tcsetattr(terminal, TCSANOW, &raw_terminal_saved);
  int display = drawn_display.load();
  if (display >= 0) {
    static const char kHandBack[] = "\x1b[0m\x1b[?25h";  // colours reset, cursor shown
    ssize_t ignored = ::write(display, kHandBack, sizeof kHandBack - 1);
    (void)ignored;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Raised while the handler still blocks it, the signal ends the process
  // the moment it is let through.
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
}

// The report of a divide fault, written from the signal handler itself.
void on_divide_fault(int, siginfo_t*, void*) {
  roll_back_noted_files();
  ssize_t ignored = ::write(STDOUT_FILENO, kDivideFaultReport.data(), kDivideFaultReport.size() - 1);
  (void)ignored;
  ::_exit(kDivisionByZero);
}

}  // namespace

PosixHost::PosixHost() {
  // A standard stream that is closed would be the next file opened, so a
  // bulletin would receive the screen text or a failure line: each one
  // closed gets the null device instead, before anything else is opened.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

PosixHost::~PosixHost() {
  if (cursor_answer_due_) drop_late_cursor_answer();
  if (display_owned_) ::close(display_);
}

// A cursor report that came after the query gave up would be left as typed
// input for the shell: it is waited for a little longer, in raw input so
// that a report without a line end is seen, and then dropped with
// everything else typed since.
void PosixHost::drop_late_cursor_answer() {
  cursor_answer_due_ = false;
  termios saved;
  if (!enter_raw_input(display_, saved)) return;
  if (input_ready(display_, 500)) input_ready(display_, 100);
  ::tcflush(display_, TCIFLUSH);
  leave_raw_input(display_, saved);
}

int PosixHost::open_for_reading(const std::string& name, int& handle) {
  return open_locked(name, O_RDONLY, LOCK_SH, handle);
}

int PosixHost::open_for_update(const std::string& name, int& handle) {
  return open_locked(name, O_RDWR, LOCK_EX, handle);
}

int PosixHost::open_write_only(const std::string& name, int& handle) {
  int fd = -1;
  if (int error = open_file(name.c_str(), O_WRONLY, false, fd)) return error;
  handle = fd;
  return 0;
}

int PosixHost::create_empty(const std::string& name) {
  int fd = -1;
  if (int error = open_file(name.c_str(), O_WRONLY | O_CREAT, false, fd, 0666)) return error;
  ::close(fd);
  // The new name on the disk too, so that a synced bulletin is never lost
  // with its directory entry.
  int directory = retry_open(".", O_RDONLY | O_DIRECTORY);
  if (directory < 0) return 0;
  ::fsync(directory);
  ::close(directory);
  return 0;
}

int PosixHost::file_size(int handle, std::int64_t& size) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return errno;
  size = S_ISREG(st.st_mode) ? st.st_size : 0;
  return 0;
}

int PosixHost::seek(int handle, std::int64_t offset) {
  if (::lseek(handle, offset, SEEK_SET) < 0) return errno;
  return 0;
}

int PosixHost::read(int handle, char* data, std::size_t size, std::size_t& got) {
  ssize_t n = retrying([&] { return ::read(handle, data, size); });
  if (n < 0) return errno;
  got = static_cast<std::size_t>(n);
  return 0;
}

int PosixHost::write(int handle, const char* data, std::size_t size, std::size_t& taken) {
  taken = 0;
  while (taken < size) {
    ssize_t n = retrying([&] { return ::write(handle, data + taken, size - taken); });
    if (n < 0) return errno;
    if (n == 0) return kShortWrite;
    taken += static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixHost::close(int handle) {
  // After close() the descriptor is gone whatever it answers; EINTR is no fault.
  if (::close(handle) != 0 && errno != EINTR) return errno;
  return 0;
}

bool PosixHost::is_character_device(int handle) {
  struct stat st;
  return ::fstat(handle, &st) == 0 && S_ISCHR(st.st_mode);
}

int PosixHost::sync(int handle) {
  if (is_character_device(handle)) return 0;
  if (retrying([&] { return ::fdatasync(handle); }) == 0) return 0;
  // A file system that cannot sync (some pseudo file systems) has nothing to lose.
  if (errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

int PosixHost::keep_for_rollback(int handle, std::int64_t position, std::string_view tail) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  if (tail.size() > kLongestTail) return EINVAL;
  TerminationBlocked blocked;
  for (NotedFile& file : noted_files) {
    if (file.fd >= 0) continue;
    int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return errno;
    file.position = position;
    file.tail_size = tail.size();
    std::memcpy(file.tail, tail.data(), tail.size());
    file.fd = fd;
    return 0;
  }
  return EMFILE;
}

void PosixHost::roll_back_files() {
  TerminationBlocked blocked;
  roll_back_noted_files();
}

void PosixHost::release_files() {
  TerminationBlocked blocked;
  for (NotedFile& file : noted_files) {
    if (file.fd < 0) continue;
    ::close(file.fd);
    file.fd = -1;
  }
}

bool PosixHost::input_is_console() {
  return is_foreground_terminal(STDIN_FILENO);
}

bool PosixHost::output_is_console() {
  return is_foreground_terminal(STDOUT_FILENO);
}

void PosixHost::write_output(std::string_view bytes) {
  write_all(STDOUT_FILENO, bytes.data(), bytes.size());
}

bool PosixHost::has_display() {
  if (!display_probed_) {
    display_probed_ = true;
    if (::isatty(STDOUT_FILENO) == 1) {
      display_ = STDOUT_FILENO;
    } else {
      display_ = retry_open("/dev/tty", O_RDWR | O_NOCTTY);
      display_owned_ = display_ >= 0;
    }
    if (display_ >= 0 && !is_foreground_terminal(display_)) {
      if (display_owned_) ::close(display_);
      display_ = -1;
      display_owned_ = false;
    }
  }
  return display_ >= 0;
}

void PosixHost::write_display(std::string_view bytes) {
  if (!has_display()) return;
  drawn_display.store(display_);
  write_all(display_, bytes.data(), bytes.size());
}

void PosixHost::display_size(int& rows, int& columns) {
  rows = 25;
  columns = 80;
  winsize size{};
  if (has_display() && ::ioctl(display_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
}

bool PosixHost::display_cursor(int& row, int& column) {
  if (!has_display()) return false;
  // Keys already typed ahead would be read with the answer and lost: then
  // the position stays unknown rather than the keys being taken.
  int pending = 0;
  if (::ioctl(display_, FIONREAD, &pending) == 0 && pending > 0) return false;
  termios saved;
  if (!enter_raw_input(display_, saved)) return false;
  write_all(display_, "\x1b[6n", 4);
  // The answer is ESC [ row ; column R; anything else typed is dropped.
  char answer[32];
  std::size_t length = 0;
  bool complete = false;
  while (!complete && length < sizeof answer && input_ready(display_, 300)) {
    ssize_t n = retrying([&] { return ::read(display_, answer + length, 1); });
    if (n <= 0) break;
    if (length == 0 && answer[0] != '\x1b') continue;
    complete = answer[length] == 'R';
    ++length;
  }
  leave_raw_input(display_, saved);
  if (!complete) {
    cursor_answer_due_ = true;
    return false;
  }
  return parse_cursor_report(std::string_view(answer, length), row, column);
}

void PosixHost::discard_typed_keys() {
  // Also what sits unfinished in the terminal's line editing.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void PosixHost::read_key() {
  termios saved;
  bool raw = enter_raw_input(STDIN_FILENO, saved);
  char key[64];
  auto read_some = [&] { return retrying([&] { return ::read(STDIN_FILENO, key, sizeof key); }); };
  ssize_t n = read_some();
  // A key such as an arrow sends several bytes, together or within moments
  // on a slow line: take them all, so that none is left for the shell. A
  // key held down does not keep the wait going for ever.
  for (int round = 0; n > 0 && round < 20 && input_ready(STDIN_FILENO, 50); ++round)
    n = read_some();
  if (raw) leave_raw_input(STDIN_FILENO, saved);
}

const char* PosixHost::take_board_identity() {
  return take_directory_owner_identity();
}

void PosixHost::ignore_break() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &saved_break_setting_);
  break_ignored_ = true;
}

void PosixHost::restore_break() {
  if (!break_ignored_) return;
  ::sigaction(SIGINT, &saved_break_setting_, nullptr);
  break_ignored_ = false;
}

void PosixHost::install_fault_handlers() {
  struct sigaction divide {};
  divide.sa_sigaction = on_divide_fault;
  divide.sa_flags = SA_SIGINFO;
  sigemptyset(&divide.sa_mask);
  ::sigaction(SIGFPE, &divide, &saved_divide_);
  // A standard output that is a closed pipe must not end the run, not even
  // with a start-up refusal: its writes fail quietly instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &saved_pipe_);
  // A file size limit is a write that falls short (61), with the bulletins
  // put back, not a death by signal; and a terminal whose foreground the run
  // lost never stops it.
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i)
    ::sigaction(kIgnoredSignals[i], &ignore, &saved_ignored_[i]);
  // A termination signal ignored at the start (as under nohup) stays ignored.
  drawn_display.store(-1);
  struct sigaction terminate {};
  terminate.sa_handler = on_termination;
  sigemptyset(&terminate.sa_mask);
  for (int signal : kTerminationSignals) sigaddset(&terminate.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    struct sigaction& found = saved_termination_[i];
    ::sigaction(kTerminationSignals[i], nullptr, &found);
    if (found.sa_handler != SIG_IGN) ::sigaction(kTerminationSignals[i], &terminate, nullptr);
  }
  faults_handled_ = true;
}

void PosixHost::restore_fault_handlers() {
  if (!faults_handled_) return;
  ::sigaction(SIGFPE, &saved_divide_, nullptr);
  ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i)
    ::sigaction(kIgnoredSignals[i], &saved_ignored_[i], nullptr);
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i)
    ::sigaction(kTerminationSignals[i], &saved_termination_[i], nullptr);
  drawn_display.store(-1);
  faults_handled_ = false;
}
