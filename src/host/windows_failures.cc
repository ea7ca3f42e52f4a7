#include "host/windows_failures.h"

#include "host/failure_numbers.h"

namespace {

// Faults of the device itself, whatever the call: 0 when `error` is none.
// Codes 19 to 31 are the critical errors, told apart by the kind of device.
int device_fault(int error, bool character_device) {
  switch (error) {
    case kWinWriteProtect:
      return kPermissionDenied;
    case kWinBadUnit:
    case kWinDeviceGone:
      return kDeviceUnavailable;
    case kWinOutOfPaper:
      return kOutOfPaper;
    case kWinWriteFault:
      return kDeviceFault;
    case kWinNotReady:
      return character_device ? kDeviceTimeout : kDiskNotReady;
    case kWinUnknownMedia:
      return character_device ? kDeviceIoError : kDiskMediaError;
    case kWinIoDevice:
      return kDeviceIoError;
  }
  if (error > kWinWriteProtect && error <= kWinGeneralFailure) return kDeviceIoError;
  return 0;
}

}  // namespace

bool windows_is_short_write(int error) {
  return error == kShortWriteError || error == kWinHandleDiskFull || error == kWinDiskFull ||
         error == kWinFileTooLarge;
}

bool windows_is_missing_file(int error) {
  return error == kWinFileNotFound;
}

bool windows_is_access_refusal(int error) {
  return error == kWinAccessDenied;
}

int windows_failure_for(FileCall call, int error, bool character_device) {
  // Refused as no file at all (a pipe, a device but the null device), like a
  // directory where a file should be.
  if (error == kNotAFileError) return kAccessError;
  if (int fault = device_fault(error, character_device)) return fault;
  if (error == kWinSharingViolation || error == kWinLockViolation) return kPermissionDenied;
  if (error == kWinNotEnoughMemory || error == kWinOutOfMemory) return kOutOfMemory;

  switch (call) {
    case FileCall::open_for_reading:
      if (error == kWinPathNotFound) return kPathNotFound;
      if (error == kWinAccessDenied) return kAccessError;
      return kFileNotFound;  // missing, too many open files, and every other code
    case FileCall::open_for_update:
    case FileCall::open_write_only:
      if (error == kWinPathNotFound) return kPathNotFound;
      return kAccessError;
    case FileCall::create:
      if (error == kWinCannotMake) return kTooManyFiles;
      return kAccessError;
    case FileCall::reopen:
      if (error == kWinFileNotFound) return kFileNotFound;
      return kAccessError;
    case FileCall::read:
    case FileCall::position:
      return character_device ? kDeviceIoError : kAccessError;
    case FileCall::write:
    case FileCall::close:
      if (character_device) return kDeviceIoError;
      return windows_is_short_write(error) ? kDiskFull : kAccessError;
  }
  return kAccessError;
}
