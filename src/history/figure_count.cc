/*
 * Reads count fields as signed numbers and rewrites those marked "%" as plain digits. read_figure
 * trims the blanks, drops the mark, then takes either the power form or a run of digits. Both ways
 * build the size with times_ten, which stops at kMostCount, and the sign goes on last.
 */
#include "history/figure_count.h"

#include <algorithm>

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

unsigned digits_value(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

namespace {

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) {
  // Both at most kMostCount: their sum does not wrap.
  return std::min(a + b, kMostCount);
}

std::uint64_t times_ten(std::uint64_t value) {
  // Testing before multiplying keeps the product within the cap, and a capped value stays there:
  // 1234E+11 is 12340000000000 after ten steps, and the eleventh gives 99999999999999.
  return value > kMostCount / 10 ? kMostCount : value * 10;
}

}  // namespace

std::optional<std::int64_t> read_figure(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  bool past_field = text.starts_with('%');
  if (past_field) text.remove_prefix(1);
  std::uint64_t size = 0;
  bool negative = false;
  // "% 1234E+07": a blank or a minus, four significant digits, a power of ten.
  if (past_field && text.size() == 9 && (text[0] == ' ' || text[0] == '-') && text[5] == 'E' &&
      text[6] == '+' && is_digit(text[7]) && is_digit(text[8])) {
    std::string_view digits = text.substr(1, 4);
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    negative = text[0] == '-';
    size = digits_value(digits);
    for (unsigned power = digits_value(text.substr(7, 2)); power > 0; --power)
      size = times_ten(size);
  } else {
    negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    for (char c : text) {
      size = capped_sum(times_ten(size), static_cast<std::uint64_t>(c - '0'));
    }
  }
  // At most fourteen digits, so the cast and the minus both fit.
  std::int64_t value = static_cast<std::int64_t>(size);
  return negative ? -value : value;
}

std::string plain_figure(std::string_view figure) {
  // A figure without the mark is returned unread, its blanks and leading zeros included.
  if (!figure.starts_with('%')) return std::string(figure);
  auto count = read_figure(figure);
  return count ? std::to_string(*count) : std::string(figure);
}
