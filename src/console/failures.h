#pragma once

#include <cstdint>
#include <string>

#include "contract/failure_line.h"

// Every failure that ends a run. Numbered failures carry a number from 1 to
// 255 and the catalogue's text; an internal failure carries number 0.
struct RunFailure {
  int number = 0;
  // The place that called the failing operation, shown as segment:offset.
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// Failure `number` at the place `where`.
RunFailure failure_at(int number, CallSite where);

// Ends the run with failure `number`, raised for the operation that `where`
// called. Never returns: the run sequence catches the failure, writes its
// report and ends the run.
[[noreturn]] void raise_failure(int number, CallSite where);

// The call site as the report shows it: XXXX:XXXX in upper-case hexadecimal.
std::string address_text(CallSite where);

// The one-line failure report: CR LF, the failure line
// (contract/failure_line.h), CR LF.
std::string failure_report(const RunFailure& failure);
