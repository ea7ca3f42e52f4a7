// The Windows host on real files (run under Wine by scripts/test-windows.sh).
#include "host/windows_host.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "console/failures.h"
#include "host/failure_numbers.h"
#include "host/windows_failures.h"
#include "report/open_files.h"
#include "support/test_site.h"

namespace {

namespace fs = std::filesystem;

void put(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
}

std::string contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh current directory for each test, removed afterwards.
class WindowsHostTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("kestiv-host-" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  // A new KESTIV.BBS with its 4 bytes `last` at kPastFourGibibytes, still
  // open; -1 where a call failed.
  int bulletin_past_four_gibibytes(const char* last) {
    int handle = -1;
    std::size_t taken = 0;
    if (host.create_empty("KESTIV.BBS") || host.open_for_update("KESTIV.BBS", handle) ||
        host.seek(handle, kPastFourGibibytes) || host.write(handle, last, 4, taken) || taken != 4)
      return -1;
    return handle;
  }
  static constexpr std::int64_t kPastFourGibibytes = (std::int64_t{5} << 30) + 7;
  WindowsHost host;
  fs::path home_;
  fs::path dir_;
};

TEST_F(WindowsHostTest, ErrorsOfRealCallsMeanWhatTheTablesSay) {
  fs::create_directory("KESTIV.BBS");
  int handle = -1;
  int missing = host.open_for_reading("ACTIVITY.LOG", handle);
  EXPECT_TRUE(host.is_missing_file(missing));
  EXPECT_EQ(host.failure_for(FileCall::open_for_reading, missing, false), kFileNotFound);
  int no_path = host.open_for_reading("GONE\\ACTIVITY.LOG", handle);
  EXPECT_EQ(host.failure_for(FileCall::open_for_reading, no_path, false), kPathNotFound);
  int directory = host.open_for_update("KESTIV.BBS", handle);
  EXPECT_TRUE(host.is_access_refusal(directory));
  EXPECT_EQ(host.failure_for(FileCall::open_for_update, directory, false), kAccessError);
  EXPECT_EQ(host.create_empty("GONE\\KESTIV.SCR"), kWinPathNotFound);
}

TEST_F(WindowsHostTest, ABulletinFileIsSharedForReadingOnly) {
  put("KESTIV.BBS", "old");
  int bulletin = -1;
  ASSERT_EQ(host.open_for_update("KESTIV.BBS", bulletin), 0);
  int second = -1;
  int again = host.open_for_update("KESTIV.BBS", second);
  EXPECT_EQ(again, kWinSharingViolation);
  EXPECT_EQ(host.failure_for(FileCall::open_for_update, again, false), kPermissionDenied);
  EXPECT_EQ(host.open_write_only("KESTIV.BBS", second), kWinSharingViolation);
  // A board program may still show it.
  ASSERT_EQ(host.open_for_reading("KESTIV.BBS", second), 0);
  EXPECT_EQ(host.close(second), 0);
  EXPECT_EQ(host.close(bulletin), 0);
}

TEST_F(WindowsHostTest, TheLogStaysOpenToTheBoardsWrites) {
  put("ACTIVITY.LOG", "line\r\n");
  int log = -1;
  ASSERT_EQ(host.open_for_reading("ACTIVITY.LOG", log), 0);
  int writer = -1;
  ASSERT_EQ(host.open_write_only("ACTIVITY.LOG", writer), 0);
  std::size_t taken = 0;
  EXPECT_EQ(host.write(writer, "more\r\n", 6, taken), 0);
  EXPECT_EQ(host.close(writer), 0);
  EXPECT_EQ(host.close(log), 0);
}

TEST_F(WindowsHostTest, SizesAndOffsetsPastFourGibibytes) {
  const std::int64_t beyond = kPastFourGibibytes;
  int handle = bulletin_past_four_gibibytes("end\x1a");
  ASSERT_GE(handle, 0);
  std::int64_t size = 0;
  ASSERT_EQ(host.file_size(handle, size), 0);
  EXPECT_EQ(size, beyond + 4);
  ASSERT_EQ(host.seek(handle, beyond + 1), 0);
  char back[8] = {};
  std::size_t got = 0;
  ASSERT_EQ(host.read(handle, back, sizeof back, got), 0);
  EXPECT_EQ(std::string(back, got), "nd\x1a");
  EXPECT_EQ(host.close(handle), 0);
}

// The four opens a run makes, by the name they open.
struct OpenCall {
  const char* what;
  std::function<int(WindowsHost&, const std::string&)> open;
};

// Opens `name` through `open` and closes what it opened; the open's error.
int open_then_close(WindowsHost& host, int (WindowsHost::*open)(const std::string&, int&),
                    const std::string& name) {
  int handle = -1;
  int error = (host.*open)(name, handle);
  if (error == 0) host.close(handle);
  return error;
}

const OpenCall kOpens[] = {
    {"open_for_reading",
     [](WindowsHost& host, const std::string& name) {
       return open_then_close(host, &WindowsHost::open_for_reading, name);
     }},
    {"open_for_update",
     [](WindowsHost& host, const std::string& name) {
       return open_then_close(host, &WindowsHost::open_for_update, name);
     }},
    {"open_write_only",
     [](WindowsHost& host, const std::string& name) {
       return open_then_close(host, &WindowsHost::open_write_only, name);
     }},
    {"create_empty",
     [](WindowsHost& host, const std::string& name) { return host.create_empty(name); }},
};

// A named pipe of this test process with `instances` instances, each one
// waiting for a client.
class PipeServer {
 public:
  PipeServer(const char* name, int instances) {
    for (int i = 0; i < instances; ++i)
      ends_.push_back(CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       instances, 512, 512, 0, nullptr));
  }
  ~PipeServer() {
    for (HANDLE end : ends_) CloseHandle(end);
  }
  bool made() const {
    for (HANDLE end : ends_)
      if (end == INVALID_HANDLE_VALUE) return false;
    return true;
  }
  // Takes every instance with a client of its own.
  void take_all(const char* name) {
    for (std::size_t i = 0; i < ends_.size(); ++i)
      clients_.push_back(
          CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  void drop_clients() {
    for (HANDLE client : clients_) CloseHandle(client);
    clients_.clear();
  }

 private:
  std::vector<HANDLE> ends_;
  std::vector<HANDLE> clients_;
};

TEST_F(WindowsHostTest, APipeIsRefusedAtEveryOpenWithoutWaiting) {
  const char* name = "\\\\.\\pipe\\kestiv-test";
  PipeServer server(name, 4);
  ASSERT_TRUE(server.made());
  for (bool busy : {false, true}) {
    // With every instance taken, the open fails at once rather than waiting.
    if (busy) server.take_all(name);
    for (const OpenCall& call : kOpens) {
      int error = call.open(host, name);
      EXPECT_EQ(error, Host::kNotAFile) << call.what << (busy ? ", busy" : "");
      EXPECT_EQ(host.failure_for(FileCall::open_for_reading, error, false), kAccessError);
    }
    server.drop_clients();
  }
}

TEST_F(WindowsHostTest, TheConsoleIsRefused) {
  // The run's own console, or one made for the test.
  bool made = GetConsoleWindow() == nullptr && AllocConsole();
  HANDLE probe =
      CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console to open";
  CloseHandle(probe);
  for (std::string name : {"CON", "CONIN$", "CONOUT$"}) {
    for (const OpenCall& call : kOpens) {
      // CON opens for reading or for writing, never for both.
      int expected = name == "CON" && std::string(call.what) == "open_for_update"
                         ? ERROR_INVALID_PARAMETER
                         : Host::kNotAFile;
      EXPECT_EQ(call.open(host, name), expected) << call.what << " " << name;
    }
  }
  if (made) FreeConsole();
}

TEST_F(WindowsHostTest, TheNullDeviceTakesEveryOpenByAnyOfItsNames) {
  // A serial port or a printer is not opened here: under Wine COM1 is the
  // machine's own serial line.
  for (const char* name : {"NUL", "nul", "NUL.TXT", "\\\\.\\NUL"})
    for (const OpenCall& call : kOpens) EXPECT_EQ(call.open(host, name), 0) << call.what;
}

TEST_F(WindowsHostTest, TheNullDeviceEndsAtOnce) {
  int handle = -1;
  ASSERT_EQ(host.open_for_reading("NUL", handle), 0);
  char data[16];
  std::size_t got = 1;
  EXPECT_EQ(host.read(handle, data, sizeof data, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(host.sync(handle), 0);
  EXPECT_EQ(host.close(handle), 0);
}

TEST_F(WindowsHostTest, TheNullDeviceIsACharacterDevice) {
  int handle = -1;
  ASSERT_EQ(host.open_for_update("NUL", handle), 0);
  EXPECT_TRUE(host.is_character_device(handle));
  std::int64_t size = -1;
  EXPECT_EQ(host.file_size(handle, size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(host.close(handle), 0);
  put("KESTIV.SCR", "x");
  ASSERT_EQ(host.open_for_reading("KESTIV.SCR", handle), 0);
  EXPECT_FALSE(host.is_character_device(handle));
  EXPECT_EQ(host.close(handle), 0);
}

// A bulletin as the run appends to it: opened, its end noted, then written
// from `position` in 512-byte blocks until `written` bytes are in.
int append(WindowsHost& host, const std::string& name, std::int64_t position, std::string_view tail,
           std::size_t written) {
  int handle = -1;
  if (host.open_for_update(name, handle) != 0) return -1;
  if (host.seek(handle, position) != 0 || host.keep_for_rollback(handle, position, tail) != 0)
    return -1;
  const std::string block(512, 'n');
  for (std::size_t done = 0; done < written; done += block.size()) {
    std::size_t taken = 0;
    if (host.write(handle, block.data(), std::min(block.size(), written - done), taken) != 0)
      return -1;
  }
  return handle;
}

TEST_F(WindowsHostTest, RollbackPutsEveryNotedFileBackByteForByte) {
  struct Case {
    const char* what;
    std::string old;
    std::size_t tail;  // how many of the old bytes are written over
  };
  const Case cases[] = {
      {"created tonight", "", 0},
      {"appended at the end", "yesterday\r\n", 0},
      {"written over from its byte 26", "yesterday\r\n\x1a\x1a and junk", 13},
  };
  for (const Case& c : cases) {
    put("KESTIV.BBS", c.old);
    put("KESTIV.SCR", c.old);
    std::int64_t position = static_cast<std::int64_t>(c.old.size() - c.tail);
    std::string_view tail = std::string_view(c.old).substr(c.old.size() - c.tail);
    // One file closed by the run already, one still open and being written.
    int plain = append(host, "KESTIV.BBS", position, tail, 1455);
    ASSERT_GE(plain, 0) << c.what;
    EXPECT_EQ(host.close(plain), 0);
    int colour = append(host, "KESTIV.SCR", position, tail, 1024);
    ASSERT_GE(colour, 0) << c.what;
    host.roll_back_files();
    EXPECT_EQ(host.close(colour), 0);
    EXPECT_EQ(contents("KESTIV.BBS"), c.old) << c.what;
    EXPECT_EQ(contents("KESTIV.SCR"), c.old) << c.what;
    // Put back once: a second rollback changes nothing.
    put("KESTIV.BBS", "tomorrow");
    host.roll_back_files();
    EXPECT_EQ(contents("KESTIV.BBS"), "tomorrow") << c.what;
  }
}

TEST_F(WindowsHostTest, RollbackPastFourGibibytes) {
  const std::int64_t beyond = kPastFourGibibytes;
  int handle = bulletin_past_four_gibibytes("old\x1a");
  ASSERT_GE(handle, 0);
  ASSERT_EQ(host.close(handle), 0);
  handle = append(host, "KESTIV.BBS", beyond + 3, "\x1a", 2000);
  ASSERT_GE(handle, 0);
  host.roll_back_files();
  std::int64_t size = 0;
  ASSERT_EQ(host.file_size(handle, size), 0);
  EXPECT_EQ(size, beyond + 4);
  ASSERT_EQ(host.seek(handle, beyond), 0);
  char back[8] = {};
  std::size_t got = 0;
  ASSERT_EQ(host.read(handle, back, sizeof back, got), 0);
  EXPECT_EQ(std::string(back, got), "old\x1a");
  EXPECT_EQ(host.close(handle), 0);
}

TEST_F(WindowsHostTest, ReleaseKeepsTonightsBytes) {
  put("KESTIV.BBS", "yesterday\x1a");
  int handle = append(host, "KESTIV.BBS", 9, "\x1a", 1455);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(host.sync(handle), 0);
  EXPECT_EQ(host.close(handle), 0);
  host.release_files();
  host.roll_back_files();  // nothing is noted any more
  EXPECT_EQ(contents("KESTIV.BBS"), "yesterday" + std::string(1455, 'n'));
  // The file is free again once released: the noted handle is gone.
  ASSERT_EQ(host.open_for_update("KESTIV.BBS", handle), 0);
  EXPECT_EQ(host.close(handle), 0);
}

TEST_F(WindowsHostTest, AFlushThatFailsIsAFailedWriteAtTheClose) {
  put("KESTIV.BBS", "old");
  // A handle that cannot write cannot be flushed either: a real refusal.
  int handle = -1;
  ASSERT_EQ(host.open_for_reading("KESTIV.BBS", handle), 0);
  EXPECT_EQ(host.sync(handle), kWinAccessDenied);
  OpenFiles files(host);
  files.add(handle, "KESTIV.BBS", true);
  int failure = 0;
  try {
    files.close(handle, kTestSite);
  } catch (const RunFailure& raised) {
    failure = raised.number;
  }
  EXPECT_EQ(failure, kAccessError);
}

TEST_F(WindowsHostTest, AStandardHandleThatNamesNothingNeverReachesAFile) {
  // The handle value the next open will be given, while it names nothing.
  HANDLE next = CreateFileA("PROBE", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(next, INVALID_HANDLE_VALUE);
  CloseHandle(next);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, next);
  put("KESTIV.BBS", "old");
  {
    WindowsHost started;  // the run's host, made at its start
    EXPECT_FALSE(started.output_is_console());
    int handle = -1;
    ASSERT_EQ(started.open_for_update("KESTIV.BBS", handle), 0);
    started.write_output("screen text");
    EXPECT_EQ(started.close(handle), 0);
    ASSERT_EQ(HandleToLong(next), handle) << "the open was given another handle value";
  }
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  EXPECT_EQ(contents("KESTIV.BBS"), "old");
}

// What the system does when the console window is closed, at logoff and at
// shutdown: it starts a thread in the process at the console's control
// routine with the event.
void end_console(DWORD event) {
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine")));
  if (!routine) return;
  CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0,
               nullptr);
}

// The child process of a death test runs the test again up to its statement,
// in its parent's current directory: this test keeps a directory of its own
// and names its files in full.
TEST(WindowsHostEnd, AClosedConsolePutsTheFilesBackAndNoWriteComesAfter) {
  fs::path dir = fs::temp_directory_path() / "kestiv-host-console-closed";
  fs::create_directories(dir);
  const std::string plain_name = (dir / "KESTIV.BBS").string();
  const std::string colour_name = (dir / "KESTIV.SCR").string();
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    put(plain_name, "yesterday\r\n\x1a");
    put(colour_name, "yesterday in colour\r\n");
    EXPECT_EXIT(
        {
          WindowsHost host;
          host.install_fault_handlers();
          int plain = append(host, plain_name, 11, "\x1a", 1455);
          host.close(plain);
          int colour = append(host, colour_name, 21, "", 512);
          end_console(event);
          // The run goes on writing while the handler puts the files back.
          const std::string block(512, 'c');
          for (;;) {
            std::size_t taken = 0;
            host.write(colour, block.data(), block.size(), taken);
          }
        },
        testing::ExitedWithCode(static_cast<int>(0xC000013A)), "");
    EXPECT_EQ(contents(plain_name), "yesterday\r\n\x1a") << event;
    EXPECT_EQ(contents(colour_name), "yesterday in colour\r\n") << event;
  }
  fs::remove_all(dir);
}

}  // namespace
