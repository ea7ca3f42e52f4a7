// The Windows host on real files (run under Wine by scripts/test-windows.sh).
#include "host/windows_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/failure_numbers.h"
#include "host/windows_failures.h"

namespace {

namespace fs = std::filesystem;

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
  void put(const std::string& name, const std::string& data) {
    std::ofstream(name, std::ios::binary) << data;
  }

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
  const std::int64_t far = (std::int64_t{5} << 30) + 7;
  ASSERT_EQ(host.create_empty("KESTIV.BBS"), 0);
  int handle = -1;
  ASSERT_EQ(host.open_for_update("KESTIV.BBS", handle), 0);
  ASSERT_EQ(host.seek(handle, far), 0);
  std::size_t taken = 0;
  ASSERT_EQ(host.write(handle, "end\x1a", 4, taken), 0);
  EXPECT_EQ(taken, 4u);
  std::int64_t size = 0;
  ASSERT_EQ(host.file_size(handle, size), 0);
  EXPECT_EQ(size, far + 4);
  ASSERT_EQ(host.seek(handle, far + 1), 0);
  char back[8] = {};
  std::size_t got = 0;
  ASSERT_EQ(host.read(handle, back, sizeof back, got), 0);
  EXPECT_EQ(std::string(back, got), "nd\x1a");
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

}  // namespace
