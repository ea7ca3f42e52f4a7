#include "console/failures.h"

namespace {

void append_hex(std::string& out, std::uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 15];
}

}  // namespace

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
  return "\r\n" + make_failure_line(failure.number, {failure.segment, failure.offset}) + "\r\n";
}
