#include "console/failures.h"

namespace {

struct CatalogueRow {
  int number;
  const char* text;
};

constexpr CatalogueRow kCatalogue[] = {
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

constexpr char kModuleName[] = "KESTIV  ";

void append_hex(std::string& out, std::uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 15];
}

}  // namespace

const char* failure_text(int number) {
  for (const CatalogueRow& row : kCatalogue)
    if (row.number == number) return row.text;
  return "Unprintable error";
}

RunFailure failure_at(int number, CallSite where) {
  RunFailure failure;
  failure.number = number;
  failure.segment = where.segment;
  failure.offset = where.offset;
  return failure;
}

void raise_failure(int number, CallSite where) {
  throw failure_at(number, where);
}

std::string address_text(CallSite where) {
  std::string text;
  append_hex(text, where.segment);
  text += ':';
  append_hex(text, where.offset);
  return text;
}

std::string failure_report(const RunFailure& failure) {
  std::string report = "\r\n";
  report += failure_text(failure.number);
  report += " in module ";
  report += kModuleName;
  report += " at address ";
  report += address_text({failure.segment, failure.offset});
  report += "\r\n";
  return report;
}
