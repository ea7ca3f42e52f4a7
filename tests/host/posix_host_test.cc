#include "host/posix_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "console/run_end.h"
#include "console/text_screen.h"

namespace {

// The errno the host's fstat fails with, interposed below; 0 passes it
// through.
int fstat_fault = 0;

}  // namespace

// The host's sources look with 64-bit sizes: fstat is fstat64 to them.
// The real look goes by fstatat64, which is there whether the program is
// linked statically (as for ARM, where no next fstat64 can be looked up) or
// not.
extern "C" int fstat64(int fd, struct stat64* into) {
  if (fstat_fault) return errno = fstat_fault, -1;
  return ::fstatat64(fd, "", into, AT_EMPTY_PATH);
}

namespace {

// The report's form: CR LF, the text, the module part, the call site, CR LF.
std::regex report_line(const std::string& text) {
  return std::regex("\r\n" + text + " in module KESTIV   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
}

bool is_report(const std::string& output, const std::string& text) {
  return std::regex_match(output, report_line(text));
}

TEST(PosixHost, DivideFaultReportsDivisionByZero) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    PosixHost host;
    host.install_fault_handlers();
    raise(SIGFPE);
    _exit(0);
  }
  close(out[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 11);
  EXPECT_TRUE(is_report(output, "Division by zero")) << output;
  EXPECT_NE(output.find("at address 0001:0002"), std::string::npos) << output;
}

void custom_handler(int) {}

// The handler the process has for `signal` now.
void (*handler_of(int signal))(int) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// The real host ignores keyboard interrupts and closed pipes during the run,
// handles the termination signals that were not ignored at the start, and
// puts back exactly the dispositions it found.
TEST(PosixHost, RealHostPutsBackTheSignalSettings) {
  struct sigaction custom {
  }, ignore{}, before_pipe{};
  custom.sa_handler = custom_handler;
  sigemptyset(&custom.sa_mask);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before_interrupt {
  }, before_terminate{}, before_hangup{};
  ASSERT_EQ(sigaction(SIGINT, &custom, &before_interrupt), 0);
  ASSERT_EQ(sigaction(SIGTERM, &custom, &before_terminate), 0);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &before_hangup), 0);  // as under nohup
  sigaction(SIGPIPE, nullptr, &before_pipe);
  struct sigaction before_file_size {};
  sigaction(SIGXFSZ, nullptr, &before_file_size);
  {
    PosixHost host;
    host.install_fault_handlers();
    RunState run = start_run(host);
    EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
    EXPECT_EQ(handler_of(SIGPIPE), SIG_IGN);
    EXPECT_NE(handler_of(SIGTERM), custom_handler);
    EXPECT_NE(handler_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    // A file size limit is a failed write, and the terminal stops no run.
    for (int ignored : {SIGXFSZ, SIGTTOU, SIGTTIN})
      EXPECT_EQ(handler_of(ignored), SIG_IGN) << ignored;
    TextScreen screen(host);
    EXPECT_EQ(end_run(
                  host, run, [] {}, screen),
              0);
  }
  EXPECT_EQ(handler_of(SIGXFSZ), before_file_size.sa_handler);
  EXPECT_EQ(handler_of(SIGINT), custom_handler);
  EXPECT_EQ(handler_of(SIGTERM), custom_handler);
  EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
  EXPECT_EQ(handler_of(SIGPIPE), before_pipe.sa_handler);
  sigaction(SIGINT, &before_interrupt, nullptr);
  sigaction(SIGTERM, &before_terminate, nullptr);
  sigaction(SIGHUP, &before_hangup, nullptr);
}

// A directory of its own for each test, left as the current directory while
// the test runs, since the host opens names in the current directory.
class InDirectory {
 public:
  InDirectory() {
    char name[] = "/tmp/kestiv-host-XXXXXX";
    path_ = mkdtemp(name);
    old_ = open(".", O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  ~InDirectory() {
    EXPECT_EQ(fchdir(old_), 0);
    close(old_);
    std::string command = "rm -rf " + path_;
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

 private:
  std::string path_;
  int old_ = -1;
};

void put(const char* name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
}

std::string contents(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(PosixHost, NamesThatAreNoFilesAreRefusedWithoutWaiting) {
  InDirectory board;
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", "ZERO"), 0);
  ASSERT_EQ(symlink("/dev/null", "NULL"), 0);
  PosixHost host;
  int handle = -1;
  // A pipe with no writer would block an open for reading for ever.
  EXPECT_EQ(host.open_for_reading("PIPE", handle), Host::kNotAFile);
  EXPECT_EQ(host.open_for_update("PIPE", handle), Host::kNotAFile);
  // Write-only, a pipe with no reader is refused by the system itself.
  EXPECT_NE(host.open_write_only("PIPE", handle), 0);
  // An input that never ends; the null device ends at once.
  EXPECT_EQ(host.open_for_reading("ZERO", handle), Host::kNotAFile);
  ASSERT_EQ(host.open_for_reading("NULL", handle), 0);
  EXPECT_TRUE(host.is_character_device(handle));
  EXPECT_EQ(host.close(handle), 0);
  // As a bulletin a device takes the bytes without waiting, and is not synced.
  ASSERT_EQ(host.open_for_update("NULL", handle), 0);
  EXPECT_EQ(host.sync(handle), 0);
  EXPECT_EQ(host.keep_for_rollback(handle, 0, ""), 0);
  EXPECT_EQ(host.close(handle), 0);
}

// The run's own handle is closed before the rollback, as after a short
// write; the noted bytes come back and the file is cut to its old end.
TEST(PosixHost, RollbackPutsTheFileBackAfterItsHandleIsClosed) {
  InDirectory board;
  const std::string old = "old bulletin\r\n\x1a and after the mark";
  for (bool roll_back : {true, false}) {
    put("KESTIV.BBS", old);
    PosixHost host;
    int handle = -1;
    ASSERT_EQ(host.open_for_update("KESTIV.BBS", handle), 0);
    ASSERT_EQ(host.keep_for_rollback(handle, 14, old.substr(14)), 0);
    ASSERT_EQ(host.seek(handle, 14), 0);
    const std::string bulletin(3000, 'n');
    std::size_t taken = 0;
    ASSERT_EQ(host.write(handle, bulletin.data(), bulletin.size(), taken), 0);
    ASSERT_EQ(host.sync(handle), 0);
    ASSERT_EQ(host.close(handle), 0);
    if (roll_back) {
      host.roll_back_files();
      EXPECT_EQ(contents("KESTIV.BBS"), old);
    } else {
      host.release_files();
      host.roll_back_files();  // nothing noted any more
      EXPECT_EQ(contents("KESTIV.BBS"), old.substr(0, 14) + bulletin);
    }
  }
}

// A bulletin that cannot be looked at (a stale handle on NFS) cannot be
// noted for its rollback: the host says why, and the run writes nothing.
TEST(PosixHost, ABulletinThatCannotBeLookedAtIsNotTakenAsNoted) {
  InDirectory board;
  put("KESTIV.BBS", "old bulletin\r\n");
  PosixHost host;
  int handle = -1;
  ASSERT_EQ(host.open_for_update("KESTIV.BBS", handle), 0);
  fstat_fault = ESTALE;
  int noted = host.keep_for_rollback(handle, 14, "");
  fstat_fault = 0;
  EXPECT_EQ(noted, ESTALE);
  EXPECT_EQ(host.close(handle), 0);
}

// A termination signal in the middle of a bulletin puts the file back before
// the process ends by that signal.
TEST(PosixHost, TerminationSignalPutsTheFileBack) {
  InDirectory board;
  const std::string old = "old bulletin\r\n";
  put("KESTIV.BBS", old);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixHost host;
    host.install_fault_handlers();
    int handle = -1;
    if (host.open_for_update("KESTIV.BBS", handle) != 0) _exit(2);
    if (host.keep_for_rollback(handle, 14, "") != 0 || host.seek(handle, 14) != 0) _exit(3);
    std::size_t taken = 0;
    if (host.write(handle, "torn", 4, taken) != 0) _exit(4);
    raise(SIGTERM);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(contents("KESTIV.BBS"), old);
}

// A closed standard stream gets the null device, so that no file the run
// opens can take its place.
TEST(PosixHost, ClosedStandardStreamsGetTheNullDevice) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    PosixHost host;
    struct stat in, out, null;
    if (fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0) _exit(2);
    if (stat("/dev/null", &null) != 0) _exit(3);
    _exit(in.st_rdev == null.st_rdev && out.st_rdev == null.st_rdev ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
