// The POSIX night system through the real calls, in a temporary directory,
// with faults where the platform can be made to give one. The calls a fault
// is put into are interposed here, in this test program only: each passes
// through to the system unless a test sets its fault.
#include "night_system/posix_night_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "night_system/end_signals.h"
#include "nightly/file_steps.h"

namespace {

// The errno each interposed call fails with; 0 passes it through.
int renameat2_fault = 0;
int statx_fault = 0;
int fsync_fault = 0;
int close_range_fault = 0;
int linkat_fault = 0;
int tmpfile_fault = 0;  // for an open of a nameless file only
int copy_file_range_fault = 0;
int pread_fault = 0;
// The removal of this name fails once, with unlinkat_fault.
std::string unlinkat_fault_name;
int unlinkat_fault = 0;

template <typename Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) {
  if (renameat2_fault) return errno = renameat2_fault, -1;
  using Call = int (*)(int, const char*, int, const char*, unsigned int);
  static Call real = next<Call>("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* into) {
  if (statx_fault) return errno = statx_fault, -1;
  using Call = int (*)(int, const char*, int, unsigned int, struct statx*);
  static Call real = next<Call>("statx");
  return real(dir, path, flags, mask, into);
}

extern "C" int fsync(int fd) {
  if (fsync_fault) return errno = fsync_fault, -1;
  using Call = int (*)(int);
  static Call real = next<Call>("fsync");
  return real(fd);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (linkat_fault) return errno = linkat_fault, -1;
  using Call = int (*)(int, const char*, int, const char*, int);
  static Call real = next<Call>("linkat");
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  if (tmpfile_fault && (flags & O_TMPFILE) == O_TMPFILE) return errno = tmpfile_fault, -1;
  using Call = int (*)(int, const char*, int, ...);
  static Call real = next<Call>("openat");
  return real(dir, path, flags, mode);
}

extern "C" ssize_t copy_file_range(int from, loff_t* from_at, int to, loff_t* to_at, size_t size,
                                   unsigned int flags) {
  if (copy_file_range_fault) return errno = copy_file_range_fault, -1;
  using Call = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int);
  static Call real = next<Call>("copy_file_range");
  return real(from, from_at, to, to_at, size, flags);
}

// The night's sources read with 64-bit offsets: pread is pread64 to them.
extern "C" ssize_t pread64(int fd, void* into, size_t size, off_t offset) {
  if (pread_fault) return errno = pread_fault, -1;
  using Call = ssize_t (*)(int, void*, size_t, off_t);
  static Call real = next<Call>("pread64");
  return real(fd, into, size, offset);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  if (unlinkat_fault && unlinkat_fault_name == path) {
    unlinkat_fault_name.clear();
    return errno = unlinkat_fault, -1;
  }
  using Call = int (*)(int, const char*, int);
  static Call real = next<Call>("unlinkat");
  return real(dir, path, flags);
}

extern "C" int close_range(unsigned int first, unsigned int last, int flags) {
  if (close_range_fault) return errno = close_range_fault, -1;
  using Call = int (*)(unsigned int, unsigned int, int);
  static Call real = next<Call>("close_range");
  return real(first, last, flags);
}

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `night` in a child process set up as the wrapper is (it takes on
// what its runs leave, and records requests to end), so that this process
// keeps its own; returns what `night` said.
std::string as_wrapper(const std::function<std::string()>& night) {
  int said[2];
  if (::pipe(said) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(said[0]);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    catch_end_signals();
    std::string text = night();
    ssize_t ignored = ::write(said[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(said[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(said[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

// Whether this process has no child left, running or ended.
bool no_child_left() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// A board in a directory of its own, entered and locked; the test's own
// directory comes back afterwards.
class PosixNight : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestiv-night-system.XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    board_ = pattern;
    here_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string why;
    ASSERT_TRUE(system_.enter_board(board_, &why)) << why;
    ASSERT_EQ(system_.lock_board(&why), BoardLock::kTaken) << why;
  }
  void TearDown() override {
    renameat2_fault = statx_fault = fsync_fault = close_range_fault = linkat_fault = 0;
    tmpfile_fault = copy_file_range_fault = pread_fault = unlinkat_fault = 0;
    if (here_ >= 0) ::fchdir(here_), ::close(here_);
    std::string command = "rm -rf '" + board_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string at(const std::string& name) const { return board_ + "/" + name; }
  // An executable script in the staging directory, which the run needs.
  std::string script(const std::string& body) {
    std::string why;
    EXPECT_TRUE(system_.make_directory("RUN", &why)) << why;
    std::string path = at("RUN/program");
    write_file(path, "#!/bin/sh\n" + body, 0755);
    return path;
  }

  std::string board_;
  int here_ = -1;
  PosixNightSystem system_;
};

TEST_F(PosixNight, WithoutTheExchangeTheNamesAreExchangedByThreeRenames) {
  write_file(at("A"), "first");
  write_file(at("B"), "second");
  renameat2_fault = EINVAL;  // a file system without it, as the kernel says
  std::string why;
  EXPECT_EQ(system_.exchange("A", "B", &why), Outcome::kUnsupported);
  EXPECT_EQ(read_file(at("A")), "first");
  // The rename without replacing falls back to a second name too.
  ASSERT_TRUE(exchange_names(system_, "A", "B", &why)) << why;
  EXPECT_EQ(read_file(at("A")), "second");
  EXPECT_EQ(read_file(at("B")), "first");
  EXPECT_FALSE(::access(at("A.X").c_str(), F_OK) == 0);
  // Another error of the exchange is the night's to say.
  renameat2_fault = EIO;
  EXPECT_EQ(system_.exchange("A", "B", &why), Outcome::kFailed);
  EXPECT_EQ(why, "Input/output error");
}

TEST_F(PosixNight, WithoutSecondNamesTheFileIsCopiedAndAnotherErrorIsNone) {
  write_file(at("KESTIV.CFG"), "Night Owl BBS\r\n", 0640);
  std::string why;
  ASSERT_TRUE(system_.make_directory("KESTIV-NIGHTLY.TMP", &why)) << why;
  struct Case {
    int fault;
    bool made, linked;
    const char* why;
  };
  const Case cases[] = {
      {0, true, true, ""},
      {EXDEV, true, false, ""},  // across file systems: a copy
      {EPERM, true, false, ""},  // a kernel that protects hard links: a copy
      {EIO, false, false, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    linkat_fault = c.fault;
    why.clear();
    EXPECT_EQ(link_or_copy(system_, "KESTIV.CFG", "KESTIV-NIGHTLY.TMP/KESTIV.CFG", &why), c.made);
    EXPECT_EQ(why, c.why);
    struct stat original, staged;
    ASSERT_EQ(::stat(at("KESTIV.CFG").c_str(), &original), 0);
    bool there = ::stat(at("KESTIV-NIGHTLY.TMP/KESTIV.CFG").c_str(), &staged) == 0;
    EXPECT_EQ(there, c.made);
    if (there) {
      EXPECT_EQ(staged.st_ino == original.st_ino, c.linked);
      EXPECT_EQ(staged.st_mode & 07777, 0640u);
      EXPECT_EQ(read_file(at("KESTIV-NIGHTLY.TMP/KESTIV.CFG")), "Night Owl BBS\r\n");
      ::unlink(at("KESTIV-NIGHTLY.TMP/KESTIV.CFG").c_str());
    }
  }
}

TEST_F(PosixNight, WithoutNamelessFilesTheNewLogIsMadeAtItsName) {
  // A new log like the old one: made nameless and then named where the file
  // system can, else at its name at once; either way with the old one's
  // permission bits, and never over a file that stands there.
  write_file(at("ACTIVITY.LOG.0"), "counted\r\n", 0640);
  for (int fault : {0, EOPNOTSUPP, EISDIR}) {
    SCOPED_TRACE(fault);
    tmpfile_fault = fault;
    int model = -1;
    std::string why;
    ASSERT_TRUE(system_.open("ACTIVITY.LOG.0", false, model, &why, nullptr)) << why;
    EXPECT_TRUE(system_.create_like(model, "ACTIVITY.LOG", &why)) << why;
    EXPECT_FALSE(system_.create_like(model, "ACTIVITY.LOG", &why));
    system_.close(model, &why);
    struct stat made;
    ASSERT_EQ(::stat(at("ACTIVITY.LOG").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0640u);
    EXPECT_EQ(made.st_size, 0);
    ::unlink(at("ACTIVITY.LOG").c_str());
  }
  // Another error is the step's, not a reason to make the file elsewhere.
  tmpfile_fault = EIO;
  int model = -1;
  std::string why;
  ASSERT_TRUE(system_.open("ACTIVITY.LOG.0", false, model, &why, nullptr)) << why;
  EXPECT_FALSE(system_.create_like(model, "ACTIVITY.LOG", &why));
  EXPECT_EQ(why, "Input/output error");
  system_.close(model, &why);
  EXPECT_NE(::access(at("ACTIVITY.LOG").c_str(), F_OK), 0);
}

TEST_F(PosixNight, AStatusThatCannotBeAskedIsAnErrorNeverMissing) {
  write_file(at("KESTIV-NIGHTLY.LOG"), "history");
  FileStatus status;
  std::string why;
  ASSERT_TRUE(system_.file_status("KESTIV-NIGHTLY.LOG", status, &why));
  EXPECT_EQ(status.kind, FileKind::kPlain);
  EXPECT_EQ(status.size, 7u);
  ASSERT_TRUE(system_.file_status("NOTHING", status, &why));
  EXPECT_EQ(status.kind, FileKind::kMissing);
  statx_fault = EIO;
  EXPECT_FALSE(system_.file_status("KESTIV-NIGHTLY.LOG", status, &why));
  EXPECT_EQ(why, "Input/output error");
  // Where the kernel has no statx, or a filter refuses it, the plain stat
  // answers, with no stamp; a missing name is missing there too.
  for (int refused : {ENOSYS, EPERM}) {
    SCOPED_TRACE(refused);
    statx_fault = refused;
    ASSERT_TRUE(system_.file_status("KESTIV-NIGHTLY.LOG", status, &why)) << why;
    EXPECT_EQ(status.kind, FileKind::kPlain);
    EXPECT_EQ(status.size, 7u);
    EXPECT_EQ(status.id.stamp, 0u);
    ASSERT_TRUE(system_.file_status("NOTHING", status, &why)) << why;
    EXPECT_EQ(status.kind, FileKind::kMissing);
  }
}

TEST_F(PosixNight, ARenameThatMayNotReplaceSaysWhyItFailed) {
  // Onto a name that stands, with the no-replace rename and without it (a
  // second name, then the first goes): the reason comes back, and both
  // files stay as they were.
  struct Case {
    int fault;  // of renameat2
    const char* why;
  };
  const Case cases[] = {
      {0, "File exists"},
      {EINVAL, "File exists"},  // a file system without it
      {EIO, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    write_file(at("KESTIV-NIGHTLY.STATE.NEW"), "new");
    write_file(at("KESTIV-NIGHTLY.STATE"), "old");
    renameat2_fault = c.fault;
    std::string why;
    EXPECT_FALSE(system_.rename("KESTIV-NIGHTLY.STATE.NEW", "KESTIV-NIGHTLY.STATE", false, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(read_file(at("KESTIV-NIGHTLY.STATE.NEW")), "new");
    EXPECT_EQ(read_file(at("KESTIV-NIGHTLY.STATE")), "old");
  }
  // Without it, where the first name cannot go: the second goes again, and
  // the file stands under its one name, with the reason.
  write_file(at("ACTIVITY.LOG"), "log");
  renameat2_fault = EINVAL;
  unlinkat_fault_name = "ACTIVITY.LOG";
  unlinkat_fault = EIO;
  std::string why;
  EXPECT_FALSE(system_.rename("ACTIVITY.LOG", "ACTIVITY.LOG.0", false, &why));
  EXPECT_EQ(why, "Input/output error");
  EXPECT_EQ(read_file(at("ACTIVITY.LOG")), "log");
  EXPECT_NE(::access(at("ACTIVITY.LOG.0").c_str(), F_OK), 0);
}

TEST_F(PosixNight, ACopyTheKernelCannotMakeIsReadAndWrittenAndAReadErrorSaysWhy) {
  struct Case {
    int copy_fault, read_fault;
    const char* why;  // empty: copied
  };
  const Case cases[] = {
      {0, 0, ""},
      {EXDEV, 0, ""},  // across file systems: read and written
      {EOPNOTSUPP, 0, ""},
      {EIO, 0, "Input/output error"},
      {EXDEV, EIO, "Input/output error"},
  };
  const std::string log = "[18:05:36] - Lou Grant logged on at 9600 baud\r\n";
  write_file(at("ACTIVITY.LOG"), log + log);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.copy_fault) + " " + std::to_string(c.read_fault));
    int from = -1, to = -1;
    std::string why;
    ASSERT_TRUE(system_.open("ACTIVITY.LOG", false, from, &why, nullptr)) << why;
    ASSERT_TRUE(system_.create("STAGED.LOG", to, &why)) << why;
    copy_file_range_fault = c.copy_fault;
    pread_fault = c.read_fault;
    bool copied = system_.copy(from, log.size(), log.size(), to, &why);
    copy_file_range_fault = pread_fault = 0;
    EXPECT_EQ(copied, *c.why == '\0');
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(read_file(at("STAGED.LOG")), copied ? log : "");
    system_.close(from, &why);
    system_.close(to, &why);
    ::unlink(at("STAGED.LOG").c_str());
  }
}

TEST_F(PosixNight, AFileIsTheSameFileUnderAnyNameAndNoOtherIs) {
  write_file(at("ACTIVITY.LOG"), "log");
  FileStatus before, after, other;
  std::string why;
  ASSERT_TRUE(system_.file_status("ACTIVITY.LOG", before, &why));
  ASSERT_EQ(::rename(at("ACTIVITY.LOG").c_str(), at("ACTIVITY.LOG.0").c_str()), 0);
  write_file(at("ACTIVITY.LOG"), "new");
  ASSERT_TRUE(system_.file_status("ACTIVITY.LOG.0", after, &why));
  ASSERT_TRUE(system_.file_status("ACTIVITY.LOG", other, &why));
  EXPECT_TRUE(same_file(before.id, after.id));
  EXPECT_FALSE(same_file(before.id, other.id));
}

TEST_F(PosixNight, AFileSystemThatCannotSyncIsAcceptedAndARealSyncErrorKeepsItsReason) {
  write_file(at("KESTIV.BBS"), "bulletin");
  std::string why;
  fsync_fault = EINVAL;
  EXPECT_TRUE(system_.sync_file("KESTIV.BBS", &why)) << why;
  EXPECT_TRUE(system_.sync_directory("", &why)) << why;
  fsync_fault = EIO;
  EXPECT_FALSE(system_.sync_file("KESTIV.BBS", &why));
  EXPECT_EQ(why, "Input/output error");
  EXPECT_FALSE(system_.sync_directory("", &why));
  fsync_fault = 0;
  // A file that must be synced but cannot be opened fails the step.
  EXPECT_FALSE(system_.sync_file("MISSING", &why));
  EXPECT_EQ(why, "No such file or directory");
  ::mkfifo(at("PIPE").c_str(), 0600);
  EXPECT_FALSE(system_.sync_file("PIPE", &why));
}

TEST_F(PosixNight, ARunWhoseEndTheSystemTookAwayIsNoGoodRun) {
  // Started with SIGCHLD ignored, the system reaps the run itself.
  std::string program = script("exit 0\n");
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &before);
  ProgramRun run = system_.run(program, "RUN", 10000);
  ::sigaction(SIGCHLD, &before, nullptr);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.wait_error, "No child processes");
}

TEST_F(PosixNight, AProgramThatCannotBeStartedSaysWhyAndLeavesNoChild) {
  // A program file without leave to run it, and a script whose interpreter
  // is missing: the child that could not become the program ends there, as
  // the shell's 127, by no signal.
  struct Case {
    const char* body;
    mode_t mode;
    const char* why;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", 0644, "Permission denied"},
      {"#!/nonexistent/sh\nexit 0\n", 0755, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string why;
    ASSERT_TRUE(system_.make_directory("RUN", &why)) << why;
    std::string program = at("RUN/program");
    write_file(program, c.body, c.mode);
    ProgramRun run = system_.run(program, "RUN", 10000);
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.start_error, c.why);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 127);
    EXPECT_EQ(run.wait_error, "");
    EXPECT_TRUE(no_child_left());
    ASSERT_TRUE(system_.remove_tree("RUN", &why)) << why;
  }
}

TEST_F(PosixNight, ARunPastItsTimeIsAskedToEndAndKilledFiveSecondsLater) {
  struct Case {
    const char* body;
    int status;
    double at_least, at_most;  // seconds the run took
  };
  const Case cases[] = {
      // Ends when asked: the request came, and nothing more.
      {"trap 'exit 3' TERM\nwhile :; do sleep 0.05; done\n", 3, 0, 4},
      // Ignores the request: killed once the grace is over.
      {"trap '' TERM\nwhile :; do sleep 0.05; done\n", 128 + SIGKILL, 4.5, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string why;
    std::string program = script(c.body);
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = system_.run(program, "RUN", 300);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    ASSERT_TRUE(system_.remove_tree("RUN", &why)) << why;
  }
}

TEST_F(PosixNight, WithoutCloseRangeTheRunStillHoldsNoOtherDescriptor) {
  // A descriptor of the wrapper's that a careless caller left open to its
  // children: the run must not get it, whether the kernel has close_range
  // or not.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 57), 57);
  for (int fault : {0, ENOSYS}) {
    SCOPED_TRACE(fault);
    close_range_fault = fault;
    std::string why;
    std::string program = script("exec ls /proc/self/fd\n");
    ProgramRun run = system_.run(program, "RUN", 10000);
    EXPECT_EQ(run.status, 0);
    // Its three standard ones, and the listing's own.
    EXPECT_EQ(run.output, "0\n1\n2\n3\n") << run.output;
    ASSERT_TRUE(system_.remove_tree("RUN", &why)) << why;
  }
  ::close(57);
  ::close(leaked);
}

TEST_F(PosixNight, TheBoardPathSaysWhereItStopped) {
  PosixNightSystem other;
  std::string why;
  EXPECT_FALSE(other.enter_board(board_ + "/nothing/there", &why));
  EXPECT_EQ(why, "No such file or directory at " + board_ + "/nothing");
  // A loop of the superuser's links (the test runs as root, or as the
  // links' own user: both are followed).
  ASSERT_EQ(::symlink("loop-b", at("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", at("loop-b").c_str()), 0);
  EXPECT_FALSE(other.enter_board(board_ + "/loop-a", &why));
  EXPECT_EQ(why.rfind("Too many levels of symbolic links at ", 0), 0u) << why;
  // A file is no board.
  write_file(at("KESTIV.CFG"), "x");
  EXPECT_FALSE(other.enter_board(board_ + "/KESTIV.CFG", &why));
  EXPECT_EQ(why, "Not a directory at " + board_ + "/KESTIV.CFG");
}

TEST_F(PosixNight, ATreeThatCannotBeOpenedIsReportedWithItsReason) {
  // At the descriptor limit, in a child of its own so the test keeps its
  // descriptors.
  std::string why;
  ASSERT_TRUE(system_.make_directory("KESTIV-NIGHTLY.TMP", &why)) << why;
  write_file(at("KESTIV-NIGHTLY.TMP/COMMIT"), "x");
  ::mkdir(at("KESTIV-NIGHTLY.TMP/inner").c_str(), 0700);
  pid_t child = ::fork();
  if (child == 0) {
    int highest = ::dup(0);
    ::close(highest);
    rlimit limit{static_cast<rlim_t>(highest), static_cast<rlim_t>(highest)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::string err;
    bool removed = system_.remove_tree("KESTIV-NIGHTLY.TMP", &err);
    ::_exit(!removed && err == "Too many open files" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // With descriptors to spare, it goes whole.
  ASSERT_TRUE(system_.remove_tree("KESTIV-NIGHTLY.TMP", &why)) << why;
  EXPECT_NE(::access(at("KESTIV-NIGHTLY.TMP").c_str(), F_OK), 0);
}

TEST_F(PosixNight, ARequestToEndTheWrapperEndsTheRunAndAllItStarted) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_name(signal));
    std::string why;
    // A process of its own session holds the output; then the wrapper is
    // asked to end, and the run would go on for ever.
    std::string program = script("setsid sleep 1000 &\nkill -" + std::to_string(signal) +
                                 " $PPID\nwhile :; do sleep 0.05; done\n");
    std::string said = as_wrapper([&] {
      auto start = std::chrono::steady_clock::now();
      ProgramRun run = system_.run(program, "RUN", 60000);
      return "ended by " + std::to_string(run.ended_by_signal) + ", status " +
             std::to_string(run.status) + (run.timed_out ? ", timed out" : "") +
             (seconds_since(start) < 10 ? "" : ", slow") + (no_child_left() ? "" : ", left");
    });
    EXPECT_EQ(said,
              "ended by " + std::to_string(signal) + ", status " + std::to_string(128 + SIGTERM));
    ASSERT_TRUE(system_.remove_tree("RUN", &why)) << why;
  }
}

TEST_F(PosixNight, ARequestToEndBeforeTheRunKeepsItFromStarting) {
  std::string program = script("exit 0\n");
  std::string said = as_wrapper([&] {
    ::raise(SIGTERM);
    ProgramRun run = system_.run(program, "RUN", 60000);
    return std::to_string(run.started) + " " + std::to_string(run.ended_by_signal) + " " +
           run.start_error;
  });
  EXPECT_EQ(said, "0 15 the wrapper was asked to end (SIGTERM)");
}

TEST_F(PosixNight, WhatTheRunLeavesHoldingItsOutputNeitherHoldsTheNightNorOutlivesIt) {
  std::string program = script("setsid sleep 1000 &\necho done\n");
  std::string said = as_wrapper([&] {
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = system_.run(program, "RUN", 60000);
    return run.output + "status " + std::to_string(run.status) +
           (run.timed_out ? ", timed out" : "") + (seconds_since(start) < 10 ? "" : ", slow") +
           (no_child_left() ? "" : ", left");
  });
  EXPECT_EQ(said, "done\nstatus 0");
}

TEST_F(PosixNight, TheRunsUmaskIsTheBoardsWhateverTheWrappersIs) {
  std::string program = script("umask\n");
  mode_t before = ::umask(0);
  ProgramRun run = system_.run(program, "RUN", 10000);
  ::umask(before);
  EXPECT_EQ(run.output, "0022\n");
}

}  // namespace

namespace {

TEST_F(PosixNight, ANodeIsHeldAsTheDirectoryItWasAndRefusedWhereItCannotBeUsed) {
  ASSERT_EQ(::mkdir(at("node1").c_str(), 0755), 0);
  write_file(at("node1/ACTIVITY.LOG"), "[18:05:36] - Lou\r\n");
  std::string why;
  ASSERT_TRUE(system_.hold_node("node1", &why)) << why;
  ASSERT_TRUE(system_.hold_node("node1", &why)) << why;  // held already
  // The directory held, whatever its name stands for later.
  ASSERT_EQ(::rename(at("node1").c_str(), at("moved").c_str()), 0);
  ASSERT_EQ(::mkdir(at("node1").c_str(), 0755), 0);
  ASSERT_TRUE(system_.rename("node1/ACTIVITY.LOG", "node1/ACTIVITY.LOG.0", false, &why)) << why;
  EXPECT_EQ(::access(at("moved/ACTIVITY.LOG.0").c_str(), F_OK), 0);
  EXPECT_TRUE(system_.sync_directory("node1", &why)) << why;

  write_file(at("plain"), "x");
  ASSERT_EQ(::mkdir(at("theirs").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("target").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("target", at("link").c_str()), 0);
  bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(at("theirs").c_str(), 4242, 4242), 0);
  struct Case {
    const char* name;
    const char* why;  // its start
  };
  const Case cases[] = {
      {"none", "is missing"},
      {"plain", "is not a directory"},
      {"..", "Invalid argument"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(system_.hold_node(c.name, &why)) << c.name;
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.name << ": " << why;
  }
  if (root) {
    EXPECT_FALSE(system_.hold_node("theirs", &why));
    EXPECT_EQ(why, "belongs to user 4242, not to the board's owner, user root (0)");
  }
  // A link of the user who started the night is followed, as in the board's
  // path; another user's is refused (the nightly e2e tests, as root).
  EXPECT_TRUE(system_.hold_node("link", &why)) << why;
}

}  // namespace
