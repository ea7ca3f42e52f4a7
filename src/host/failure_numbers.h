#pragma once

#include "contract/failure_line.h"

// The numbers of the failures kestiv raises; their texts are the catalogue's
// (console/failures.h).
enum FailureNumber : int {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kDivisionByZero = 11,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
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

// The report that a divide fault's handler writes itself: failure 11 at the
// fixed address 0001:0002 (the processor's fault is no call the run makes),
// made at compile time by the failure line's own rule; `.size() - 1` bytes
// without its closing NUL.
inline constexpr auto kDivideFaultReport =
    failure_report_constant<kDivisionByZero, CallSite{0x0001, 0x0002}>();
