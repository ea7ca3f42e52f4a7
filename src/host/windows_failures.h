#pragma once

#include "host/file_errors.h"

// The Windows error codes (GetLastError) that decide a failure number. Named
// here so that the mapping builds and is tested on every platform.
enum WindowsError : int {
  kWinFileNotFound = 2,
  kWinPathNotFound = 3,
  kWinTooManyOpenFiles = 4,
  kWinAccessDenied = 5,
  kWinNotEnoughMemory = 8,
  kWinOutOfMemory = 14,
  // The device faults, 19 to 31: a critical error's code plus 19.
  kWinWriteProtect = 19,
  kWinBadUnit = 20,
  kWinNotReady = 21,
  kWinUnknownMedia = 26,
  kWinOutOfPaper = 28,
  kWinWriteFault = 29,
  kWinGeneralFailure = 31,
  kWinSharingViolation = 32,
  kWinLockViolation = 33,
  kWinHandleDiskFull = 39,
  kWinDeviceGone = 55,  // the network name or device no longer exists
  kWinCannotMake = 82,  // no room for a new directory entry
  kWinDiskFull = 112,
  kWinFileTooLarge = 223,
  kWinIoDevice = 1117,  // the device itself failed the request
};

// The failure number for a host call that failed with the Windows error
// `error` (or kShortWriteError), in the order the failure tables try their
// rules: device faults, sharing and lock violations, memory, then what the
// call itself makes of the rest. `character_device` tells whether the open
// file is a character device (GetFileType) rather than a disk file. Pure.
int windows_failure_for(FileCall call, int error, bool character_device = false);

// Whether a write that failed with `error` fell short for want of room.
bool windows_is_short_write(int error);

// Whether `error` says the file does not exist (so it may be created).
bool windows_is_missing_file(int error);

// Whether `error` refuses access for want of rights (not a sharing or lock
// violation).
bool windows_is_access_refusal(int error);
