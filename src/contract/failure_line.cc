#include "contract/failure_line.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

void append_hex(std::string& out, std::uint16_t value) {
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 15];
}

// Four upper-case hexadecimal digits.
std::optional<std::uint16_t> hex_value(std::string_view digits) {
  if (digits.size() != 4) return std::nullopt;
  std::uint16_t value = 0;
  for (char c : digits) {
    std::string_view all = kHexDigits;
    std::size_t digit = all.find(c);
    if (digit == std::string_view::npos || c == '\0') return std::nullopt;
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

}  // namespace

std::string make_failure_line(int number, CallSite where) {
  std::string line = failure_text(number);
  line += kFailureModule;
  append_hex(line, where.segment);
  line += ':';
  append_hex(line, where.offset);
  return line;
}

std::optional<FailureLineRead> read_failure_line(std::string_view line) {
  std::string_view module = kFailureModule;
  std::size_t at = line.rfind(module);
  // The nine characters of the address are all there before any is looked at.
  if (at == std::string_view::npos || line.size() != at + module.size() + 9) return std::nullopt;
  std::string_view address = line.substr(at + module.size());
  auto segment = hex_value(address.substr(0, 4));
  auto offset = hex_value(address.substr(5));
  if (address[4] != ':' || !segment || !offset) return std::nullopt;
  std::string_view text = line.substr(0, at);
  for (const CatalogueRow& row : kFailureCatalogue) {
    if (text == row.text) return FailureLineRead{row.number, {*segment, *offset}};
  }
  return std::nullopt;
}
