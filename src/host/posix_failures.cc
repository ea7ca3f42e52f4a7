#include "host/posix_failures.h"

#include <cerrno>

#include "host/failure_numbers.h"

namespace {

// Faults of the device itself, whatever the call: 0 when `error` is none.
int device_fault(int error, bool character_device) {
  switch (error) {
    case EIO:
      return kDeviceIoError;
#ifdef ENOMEDIUM  // Linux only, as the two below
    case ENOMEDIUM:
      return kDiskNotReady;
    case EMEDIUMTYPE:
      return kDiskMediaError;
#endif
    case ENXIO:
    case ENODEV:
      return kDeviceUnavailable;
    case EROFS:
      return kPermissionDenied;  // a write-protected disk
    case ETIMEDOUT:
      return character_device ? kDeviceTimeout : kDeviceIoError;
    default:
      return 0;
  }
}

bool is_over_quota(int error) {
#ifdef EDQUOT
  return error == EDQUOT;
#else
  (void)error;
  return false;
#endif
}

bool is_lock_violation(int error) {
  return error == EWOULDBLOCK || error == EAGAIN;
}

}  // namespace

bool is_short_write(int error) {
  return error == kShortWriteError || error == ENOSPC || is_over_quota(error) || error == EFBIG;
}

bool is_access_refusal(int error) {
  return error == EACCES || error == EPERM;
}

int failure_for(FileCall call, int error, bool character_device) {
  // Refused as no file at all, like a directory where a file should be.
  if (error == kNotAFileError) return kAccessError;
  if (int fault = device_fault(error, character_device)) return fault;
  // A device opened without waiting that is not ready for the bytes.
  if (character_device && error == EAGAIN) return kDeviceTimeout;
  if (is_lock_violation(error)) return kPermissionDenied;
  if (error == ENOMEM) return kOutOfMemory;

  switch (call) {
    case FileCall::open_for_reading:
      if (error == ENOTDIR) return kPathNotFound;
      if (is_access_refusal(error) || error == EISDIR) return kAccessError;
      return kFileNotFound;  // missing, too many open files, and every other answer
    case FileCall::open_for_update:
    case FileCall::open_write_only:
      if (error == ENOTDIR) return kPathNotFound;
      return kAccessError;
    case FileCall::create:
      if (error == ENOSPC || is_over_quota(error)) return kTooManyFiles;  // no room for an entry
      if (error == ENOENT || error == ENOTDIR) return kPathNotFound;      // the directory is gone
      return kAccessError;
    case FileCall::reopen:
      if (error == ENOENT) return kFileNotFound;
      return kAccessError;
    case FileCall::read:
    case FileCall::position:
      return character_device ? kDeviceIoError : kAccessError;
    case FileCall::write:
    case FileCall::close:
      if (character_device) return kDeviceIoError;
      return is_short_write(error) ? kDiskFull : kAccessError;
  }
  return kAccessError;
}
