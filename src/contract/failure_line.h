#pragma once

// The failure line, as kestiv writes it and the nightly job reads it back:
//   <the catalogue's text> in module KESTIV   at address SSSS:OOOO
// with the call site's segment and offset in upper-case hexadecimal. Both
// programs make and read it only here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A place in the run that calls an operation which may fail, shown in the
// failure line as segment:offset. Each place has a fixed address of its own
// (the run's list of them is report/call_sites.h), so that a report can be
// looked up whatever else changes in the code.
struct CallSite {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend constexpr bool operator==(const CallSite&, const CallSite&) = default;
};

struct CatalogueRow {
  int number;
  const char* text;
};

// Every numbered failure with its text.
inline constexpr CatalogueRow kFailureCatalogue[] = {
    {2, "Syntax error"},
    {3, "Return without call"},
    {4, "Out of data"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No error recovery"},
    {20, "Resume without failure"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {39, "Case not handled"},
    {40, "Variable required"},
    {50, "Field overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "Field statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {255, "Unprintable error"},
};

// The catalogue's text of a failure number; "Unprintable error" for a
// number without a row.
constexpr const char* failure_text(int number) {
  for (const CatalogueRow& row : kFailureCatalogue) {
    if (row.number == number) return row.text;
  }
  return "Unprintable error";
}

// What stands between the text and the address.
inline constexpr char kFailureModule[] = " in module KESTIV   at address ";

// The line of failure `number` at `where`, without a line end.
std::string make_failure_line(int number, CallSite where);

struct FailureLineRead {
  int number = 0;
  CallSite where;
};
// The failure a line tells of: a catalogue text, then kFailureModule and an
// address; nothing for any other line.
std::optional<FailureLineRead> read_failure_line(std::string_view line);

// The whole report of failure `Number` at `Where` as a constant made at
// compile time, for a place that may not build a string (a fault's
// handler): CR LF, the line, CR LF, and a closing NUL.
template <int Number, CallSite Where>
constexpr auto failure_report_constant() {
  constexpr std::string_view text = failure_text(Number);
  constexpr std::string_view module = kFailureModule;
  std::array<char, 2 + text.size() + module.size() + 9 + 2 + 1> report{};
  std::size_t at = 0;
  auto put = [&](std::string_view part) {
    for (char c : part) report[at++] = c;
  };
  auto put_hex = [&](std::uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4)
      report[at++] = "0123456789ABCDEF"[(value >> shift) & 15];
  };
  put("\r\n");
  put(text);
  put(module);
  put_hex(Where.segment);
  put(":");
  put_hex(Where.offset);
  put("\r\n");
  return report;
}
