#include "host/posix_failures.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "host/host.h"

namespace {

struct Mapping {
  FileCall call;
  int error;
  bool character_device;
  int failure;
};

// Each errno class the host can answer, for each call that meets it.
const Mapping kMappings[] = {
    // Opening an input file.
    {FileCall::open_for_reading, ENOENT, false, 53},
    {FileCall::open_for_reading, EMFILE, false, 53},
    {FileCall::open_for_reading, ENFILE, false, 53},
    {FileCall::open_for_reading, ELOOP, false, 53},
    {FileCall::open_for_reading, ENOTDIR, false, 76},
    {FileCall::open_for_reading, EACCES, false, 75},
    {FileCall::open_for_reading, EPERM, false, 75},
    {FileCall::open_for_reading, EISDIR, false, 75},
    {FileCall::open_for_reading, EWOULDBLOCK, false, 70},
    {FileCall::open_for_reading, ENOMEM, false, 7},
    // Opening a bulletin file.
    {FileCall::open_for_update, ENOTDIR, false, 76},
    {FileCall::open_for_update, EISDIR, false, 75},
    {FileCall::open_for_update, EMFILE, false, 75},
    {FileCall::open_for_update, EWOULDBLOCK, false, 70},
    {FileCall::open_for_update, ENOMEM, false, 7},
    {FileCall::open_write_only, EACCES, false, 75},
    {FileCall::open_write_only, EWOULDBLOCK, false, 70},
    {FileCall::open_write_only, ENOTDIR, false, 76},
    {FileCall::create, ENOSPC, false, 67},
    {FileCall::create, EDQUOT, false, 67},
    {FileCall::create, EACCES, false, 75},
    {FileCall::create, ENOENT, false, 76},
    {FileCall::reopen, ENOENT, false, 53},
    {FileCall::reopen, EMFILE, false, 75},
    // Reading.
    {FileCall::read, EISDIR, false, 75},
    {FileCall::read, EBADF, false, 75},
    {FileCall::read, EWOULDBLOCK, false, 70},
    {FileCall::read, EINVAL, true, 57},
    {FileCall::position, ESPIPE, false, 75},
    // Writing and closing.
    {FileCall::write, Host::kShortWrite, false, 61},
    {FileCall::write, ENOSPC, false, 61},
    {FileCall::write, EDQUOT, false, 61},
    {FileCall::write, EFBIG, false, 61},
    {FileCall::write, ENOSPC, true, 57},
    {FileCall::write, EBADF, false, 75},
    {FileCall::write, EBADF, true, 57},
    {FileCall::close, ENOSPC, false, 61},
    {FileCall::close, EBADF, false, 75},
    // Faults of the device, whatever the call.
    {FileCall::open_for_reading, EIO, false, 57},
    {FileCall::write, EIO, false, 57},
    {FileCall::open_for_reading, ENOMEDIUM, false, 71},
    {FileCall::read, EMEDIUMTYPE, false, 72},
    {FileCall::open_for_update, ENXIO, false, 68},
    {FileCall::open_for_reading, ENODEV, false, 68},
    {FileCall::open_for_update, EROFS, false, 70},
    {FileCall::create, EROFS, false, 70},
    {FileCall::write, ETIMEDOUT, true, 24},
    {FileCall::write, ETIMEDOUT, false, 57},
    // No file at all (a pipe, a socket, a block device, an endless device),
    // refused at its open like a directory; a device not ready for the bytes.
    {FileCall::open_for_reading, Host::kNotAFile, false, 75},
    {FileCall::open_for_update, Host::kNotAFile, false, 75},
    {FileCall::open_write_only, Host::kNotAFile, false, 75},
    {FileCall::create, Host::kNotAFile, false, 75},
    {FileCall::write, EAGAIN, true, 24},
    {FileCall::write, EAGAIN, false, 70},
    // A sync that fails is a write that fails, at the close.
    {FileCall::close, EIO, false, 57},
    {FileCall::close, EDQUOT, false, 61},
};

TEST(HostFailures, MapsEveryErrnoClassToItsFailureNumber) {
  for (const Mapping& m : kMappings) {
    EXPECT_EQ(failure_for(m.call, m.error, m.character_device), m.failure)
        << "call " << static_cast<int>(m.call) << " errno " << m.error << " device "
        << m.character_device;
  }
}

TEST(HostFailures, ShortWritesAndAccessRefusals) {
  for (int error : {Host::kShortWrite, ENOSPC, EDQUOT, EFBIG}) EXPECT_TRUE(is_short_write(error));
  for (int error : {EIO, EACCES, EBADF}) EXPECT_FALSE(is_short_write(error));
  EXPECT_TRUE(is_access_refusal(EACCES));
  EXPECT_TRUE(is_access_refusal(EPERM));
  EXPECT_FALSE(is_access_refusal(EWOULDBLOCK));
  EXPECT_FALSE(is_access_refusal(EISDIR));
}

}  // namespace
