#pragma once

#include <cstdint>

// The numbers of the failures kestiv raises; their texts are the catalogue's
// (console/failures.h).
enum FailureNumber : int {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kDivisionByZero = 11,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kAccessError = 75,
  kPathNotFound = 76,
};

// Where a divide fault is reported: the processor's fault is not a call the
// run makes, so it has one fixed address, "0001:0002", which the list of
// call sites names too.
inline constexpr std::uint16_t kDivideFaultSegment = 0x0001;
inline constexpr std::uint16_t kDivideFaultOffset = 0x0002;
