#pragma once

#include <cstdint>
#include <source_location>
#include <string>

// Every failure that ends a run. Numbered failures carry a number from 1 to
// 255 and the catalogue's text; the internal failures carry number 0 and a
// text of their own.
struct RunFailure {
  int number = 0;
  const char* internal_text = nullptr;  // set for an internal failure only
  // The place that called the failing operation, shown as segment:offset.
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// The catalogue text of a failure number; "Unprintable error" for a number
// without a row.
const char* failure_text(int number);

// The text shown for `failure`.
const char* failure_text(const RunFailure& failure);

// The failure's place in the code, derived from the caller's source location:
// the segment names the source file, the offset its line.
RunFailure failure_at(int number, std::source_location where);

// Ends the run with failure `number`, raised for the operation that `where`
// called. Never returns: the run sequence catches the failure, writes its
// report and ends the run.
[[noreturn]] void raise_failure(int number,
                                std::source_location where = std::source_location::current());

// The one-line failure report: CR LF, the text, " in module KESTIV   at
// address ", the call site as XXXX:XXXX in upper-case hexadecimal, CR LF.
std::string failure_report(const RunFailure& failure);
