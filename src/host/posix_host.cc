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
#include <iterator>

#include "host/failure_numbers.h"
#include "host/posix_identity.h"

namespace {

int retry_open(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Takes a lock without waiting. A file system that keeps no locks is used
// without one; a lock held by another process is an error.
int take_lock(int fd, int kind) {
  while (::flock(fd, kind | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return 0;
    return errno;
  }
  return 0;
}

int open_locked(const std::string& name, int flags, int lock, int& handle) {
  int fd = retry_open(name.c_str(), flags);
  if (fd < 0) return errno;
  if (int error = take_lock(fd, lock)) {
    ::close(fd);
    return error;
  }
  handle = fd;
  return 0;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the stream refuses: drop the rest
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Waits up to `milliseconds` for input on `fd`.
bool input_ready(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, milliseconds);
  while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & POLLIN);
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
  while (::tcsetattr(fd, TCSANOW, &saved) != 0 && errno == EINTR) {
  }
  raw_terminal.store(-1);
}

// SIGTERM, SIGHUP or SIGQUIT: the terminal gets back its settings, its
// colours and a visible cursor, as at a normal end, and the process then ends
// by the same signal, so that its parent sees why. The bulletin files keep
// what was written to them so far. Only async-signal-safe calls here.
void on_termination(int signal) {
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
  ssize_t ignored = ::write(STDOUT_FILENO, kDivideFaultReport, sizeof kDivideFaultReport - 1);
  (void)ignored;
  ::_exit(kDivisionByZero);
}

}  // namespace

PosixHost::PosixHost() = default;

PosixHost::~PosixHost() {
  if (display_owned_) ::close(display_);
}

int PosixHost::open_for_reading(const std::string& name, int& handle) {
  return open_locked(name, O_RDONLY, LOCK_SH, handle);
}

int PosixHost::open_for_update(const std::string& name, int& handle) {
  return open_locked(name, O_RDWR, LOCK_EX, handle);
}

int PosixHost::open_write_only(const std::string& name, int& handle) {
  int fd = retry_open(name.c_str(), O_WRONLY);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

int PosixHost::create_empty(const std::string& name) {
  int fd = retry_open(name.c_str(), O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return errno;
  ::close(fd);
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
  ssize_t n;
  do n = ::read(handle, data, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  got = static_cast<std::size_t>(n);
  return 0;
}

int PosixHost::write(int handle, const char* data, std::size_t size, std::size_t& taken) {
  taken = 0;
  while (taken < size) {
    ssize_t n = ::write(handle, data + taken, size - taken);
    if (n < 0 && errno == EINTR) continue;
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

bool PosixHost::input_is_console() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool PosixHost::output_is_console() {
  return ::isatty(STDOUT_FILENO) == 1;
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
    ssize_t n = ::read(display_, answer + length, 1);
    if (n <= 0) break;
    if (length == 0 && answer[0] != '\x1b') continue;
    complete = answer[length] == 'R';
    ++length;
  }
  leave_raw_input(display_, saved);
  if (!complete) return false;
  int r = 0, c = 0;
  std::size_t i = 2;
  if (length < 6 || answer[1] != '[') return false;
  for (; i < length && answer[i] >= '0' && answer[i] <= '9'; ++i) r = r * 10 + (answer[i] - '0');
  if (i >= length || answer[i] != ';') return false;
  for (++i; i < length && answer[i] >= '0' && answer[i] <= '9'; ++i) c = c * 10 + (answer[i] - '0');
  if (r < 1 || c < 1) return false;
  row = r;
  column = c;
  return true;
}

void PosixHost::discard_typed_keys() {
  // Also what sits unfinished in the terminal's line editing.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void PosixHost::read_key() {
  termios saved;
  bool raw = enter_raw_input(STDIN_FILENO, saved);
  char key[64];
  ssize_t n;
  do n = ::read(STDIN_FILENO, key, sizeof key);
  while (n < 0 && errno == EINTR);
  // A key such as an arrow sends several bytes, together or within moments
  // on a slow line: take them all, so that none is left for the shell. A
  // key held down does not keep the wait going for ever.
  for (int round = 0; n > 0 && round < 20 && input_ready(STDIN_FILENO, 50); ++round) {
    do n = ::read(STDIN_FILENO, key, sizeof key);
    while (n < 0 && errno == EINTR);
  }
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
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i)
    ::sigaction(kTerminationSignals[i], &saved_termination_[i], nullptr);
  drawn_display.store(-1);
  faults_handled_ = false;
}
