#include "host/windows_failures.h"

#include <gtest/gtest.h>

#include <map>

#include "console/failures.h"
#include "report/open_files.h"
#include "report/report_files.h"
#include "support/memory_host.h"
#include "support/test_site.h"

namespace {

struct Mapping {
  FileCall call;
  int error;
  bool character_device;
  int failure;
};

// Each Windows error the host can answer, for each call that meets it.
const Mapping kMappings[] = {
    // Opening an input file.
    {FileCall::open_for_reading, kWinFileNotFound, false, 53},
    {FileCall::open_for_reading, kWinTooManyOpenFiles, false, 53},
    {FileCall::open_for_reading, 123, false, 53},  // a bad name, like every other code
    {FileCall::open_for_reading, kWinPathNotFound, false, 76},
    {FileCall::open_for_reading, kWinAccessDenied, false, 75},
    {FileCall::open_for_reading, kWinSharingViolation, false, 70},
    {FileCall::open_for_reading, kWinLockViolation, false, 70},
    {FileCall::open_for_reading, kWinNotEnoughMemory, false, 7},
    {FileCall::open_for_reading, kWinOutOfMemory, false, 7},
    // Opening a bulletin file.
    {FileCall::open_for_update, kWinPathNotFound, false, 76},
    {FileCall::open_for_update, kWinSharingViolation, false, 70},
    {FileCall::open_for_update, kWinTooManyOpenFiles, false, 75},
    {FileCall::open_for_update, kWinNotEnoughMemory, false, 7},
    {FileCall::open_write_only, kWinAccessDenied, false, 75},
    {FileCall::open_write_only, kWinSharingViolation, false, 70},
    {FileCall::open_write_only, kWinPathNotFound, false, 76},
    {FileCall::create, kWinCannotMake, false, 67},
    {FileCall::create, kWinAccessDenied, false, 75},
    {FileCall::create, kWinDiskFull, false, 75},
    {FileCall::create, kWinPathNotFound, false, 75},
    {FileCall::reopen, kWinFileNotFound, false, 53},
    {FileCall::reopen, kWinTooManyOpenFiles, false, 75},
    // Reading.
    {FileCall::read, kWinAccessDenied, false, 75},
    {FileCall::read, kWinLockViolation, false, 70},
    {FileCall::read, kWinAccessDenied, true, 57},
    {FileCall::position, 131, false, 75},  // a negative seek
    // Writing and closing.
    {FileCall::write, kShortWriteError, false, 61},
    {FileCall::write, kWinDiskFull, false, 61},
    {FileCall::write, kWinHandleDiskFull, false, 61},
    {FileCall::write, kWinFileTooLarge, false, 61},
    {FileCall::write, kWinDiskFull, true, 57},
    {FileCall::write, kWinAccessDenied, false, 75},
    {FileCall::write, kWinLockViolation, false, 70},
    {FileCall::write, kWinAccessDenied, true, 57},
    {FileCall::close, kWinDiskFull, false, 61},
    {FileCall::close, 6, false, 75},  // an invalid handle
    // The critical errors (codes 19 to 31), whatever the call.
    {FileCall::open_for_update, kWinWriteProtect, false, 70},
    {FileCall::create, kWinWriteProtect, false, 70},
    {FileCall::open_for_reading, kWinBadUnit, false, 68},
    {FileCall::open_for_reading, kWinNotReady, false, 71},
    {FileCall::write, kWinNotReady, true, 24},
    {FileCall::read, kWinUnknownMedia, false, 72},
    {FileCall::read, kWinUnknownMedia, true, 57},
    {FileCall::write, kWinOutOfPaper, true, 27},
    {FileCall::write, kWinWriteFault, false, 25},
    {FileCall::read, 23, false, 57},  // a data error (CRC)
    {FileCall::read, 27, false, 57},  // sector not found
    {FileCall::open_for_reading, kWinGeneralFailure, false, 57},
    // The device failed the request itself, as EIO does on POSIX.
    {FileCall::write, kWinIoDevice, false, 57},
    {FileCall::close, kWinIoDevice, false, 57},
    {FileCall::read, kWinIoDevice, false, 57},
    {FileCall::write, 22, true, 57},
    {FileCall::open_for_reading, kWinDeviceGone, false, 68},
    {FileCall::write, kWinDeviceGone, false, 68},
    // No file at all (a pipe, a device but the null device), refused at its
    // open like a directory, whatever the open.
    {FileCall::open_for_reading, kNotAFileError, false, 75},
    {FileCall::open_for_update, kNotAFileError, false, 75},
    {FileCall::open_write_only, kNotAFileError, false, 75},
    {FileCall::create, kNotAFileError, false, 75},
    {FileCall::reopen, kNotAFileError, false, 75},
    // A flush that fails before the close is a write that fails.
    {FileCall::close, kWinAccessDenied, false, 75},
    {FileCall::close, kWinHandleDiskFull, false, 61},
    {FileCall::close, kWinWriteFault, false, 25},
};

TEST(WindowsFailures, MapsEveryWindowsErrorToItsFailureNumber) {
  for (const Mapping& m : kMappings) {
    EXPECT_EQ(windows_failure_for(m.call, m.error, m.character_device), m.failure)
        << "call " << static_cast<int>(m.call) << " error " << m.error << " device "
        << m.character_device;
  }
}

TEST(WindowsFailures, ShortWritesMissingFilesAndAccessRefusals) {
  for (int error : {kShortWriteError, 39, 112, 223}) EXPECT_TRUE(windows_is_short_write(error));
  for (int error : {5, 19, 32, 33, 82}) EXPECT_FALSE(windows_is_short_write(error));
  EXPECT_TRUE(windows_is_missing_file(kWinFileNotFound));
  for (int error : std::initializer_list<int>{kWinPathNotFound, kWinAccessDenied, kNotAFileError})
    EXPECT_FALSE(windows_is_missing_file(error));
  EXPECT_TRUE(windows_is_access_refusal(kWinAccessDenied));
  for (int error : std::initializer_list<int>{kWinSharingViolation, kWinLockViolation,
                                              kWinFileNotFound, kNotAFileError})
    EXPECT_FALSE(windows_is_access_refusal(error));
}

// The in-memory host answering with Windows codes, as the Windows host does:
// the run's opening of a bulletin file must follow them to the right number.
class WindowsCodeHost : public MemoryHost {
 public:
  int failure_for(FileCall call, int error, bool character_device) override {
    return windows_failure_for(call, error, character_device);
  }
  bool is_missing_file(int error) override { return windows_is_missing_file(error); }
  bool is_access_refusal(int error) override { return windows_is_access_refusal(error); }
  bool is_short_write(int error) override { return windows_is_short_write(error); }
};

int append_failure(WindowsCodeHost& host) {
  OpenFiles files(host);
  try {
    open_for_append(host, files, "KESTIV.BBS", kTestSite);
  } catch (const RunFailure& failure) {
    files.close_all(kTestSite);
    return failure.number;
  }
  files.close_all(kTestSite);
  return 0;
}

TEST(WindowsFailures, OpeningABulletinFileFollowsTheWindowsCodes) {
  struct Case {
    const char* what;
    std::map<int, int> fail_call;  // file call number -> Windows error
    int failure;
  };
  const Case cases[] = {
      {"missing, then created and opened", {{1, kWinFileNotFound}}, 0},
      {"missing, no room for an entry", {{1, kWinFileNotFound}, {2, kWinCannotMake}}, 67},
      {"missing, creation refused", {{1, kWinFileNotFound}, {2, kWinAccessDenied}}, 75},
      {"created, then gone", {{1, kWinFileNotFound}, {3, kWinFileNotFound}}, 53},
      {"created, then held by another", {{1, kWinFileNotFound}, {3, kWinSharingViolation}}, 70},
      {"read-only: writable alone is refused too", {{1, kWinAccessDenied}}, 75},
      {"not even writable", {{1, kWinAccessDenied}, {2, kWinAccessDenied}}, 75},
      {"held by another, for writing too", {{1, kWinAccessDenied}, {2, kWinSharingViolation}}, 70},
      {"held by another process", {{1, kWinSharingViolation}}, 70},
      {"directory gone", {{1, kWinPathNotFound}}, 76},
      {"write-protected disk", {{1, kWinWriteProtect}}, 70},
      {"no disk in the drive", {{1, kWinNotReady}}, 71},
      {"a pipe or a device", {{1, kNotAFileError}}, 75},
      {"missing, then a pipe or a device", {{1, kWinFileNotFound}, {2, kNotAFileError}}, 75},
  };
  for (const Case& c : cases) {
    WindowsCodeHost host;
    host.put("KESTIV.BBS", "old bulletins");
    host.fail_call = c.fail_call;
    EXPECT_EQ(append_failure(host), c.failure) << c.what;
    EXPECT_EQ(host.contents("KESTIV.BBS"), "old bulletins") << c.what;
    EXPECT_EQ(host.open_handles(), 0u) << c.what;
  }
}

}  // namespace
