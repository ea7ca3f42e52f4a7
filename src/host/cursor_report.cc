#include "host/cursor_report.h"

namespace {

// Reads the decimal number at `at`, moving past it; false when there is none
// or it would not fit an int.
bool read_number(std::string_view text, std::size_t& at, int& value) {
  std::size_t start = at;
  value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (value > 99999) return false;
    value = value * 10 + (text[at] - '0');
  }
  return at > start;
}

}  // namespace

bool parse_cursor_report(std::string_view answer, int& row, int& column) {
  if (answer.size() < 6 || answer.substr(0, 2) != "\x1b[" || answer.back() != 'R') return false;
  std::size_t at = 2;
  int r = 0, c = 0;
  if (!read_number(answer, at, r) || at >= answer.size() || answer[at] != ';') return false;
  ++at;
  if (!read_number(answer, at, c) || at + 1 != answer.size()) return false;
  if (r < 1 || c < 1) return false;
  row = r;
  column = c;
  return true;
}
