#include "report/numeric_prefix.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/failures.h"
#include "host/failure_numbers.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// What follows a number: the value itself, or failure 13 for a "%" or "&"
// that does not fit it. `is_whole` says whether the value is a whole number
// written with digits.
double apply_suffix(double value, bool is_whole, char suffix, CallSite where) {
  if (suffix == '%') {
    if (!is_whole || value < -32768.0 || value > 32767.0) raise_failure(kTypeMismatch, where);
  } else if (suffix == '&') {
    if (!is_whole || value < -2147483648.0 || value > 2147483647.0)
      raise_failure(kTypeMismatch, where);
  }
  return value;
}

double radix_value(std::string_view field, std::size_t i, CallSite where) {
  int base = 8;
  if (i < field.size() && (field[i] == 'H' || field[i] == 'h')) {
    base = 16;
    ++i;
  } else if (i < field.size() && (field[i] == 'O' || field[i] == 'o')) {
    ++i;
  }
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  double value = 0;
  bool any_digit = false;
  for (; i < field.size(); ++i) {
    char c = field[i];
    int digit;
    if (is_digit(c))
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      break;
    if (digit >= base) break;
    value = value * base + digit;
    any_digit = true;
  }
  if (negative) value = -value;
  if (value == 0) value = 0;  // no negative zero
  char suffix = i < field.size() ? field[i] : '\0';
  return apply_suffix(value, any_digit, suffix, where);
}

}  // namespace

double numeric_prefix_value(std::string_view field, CallSite where) {
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n')) ++i;
  if (i < field.size() && field[i] == '&') return radix_value(field, i + 1, where);

  // Decimal: gather the number's characters, blanks left out, and let strtod
  // give the nearest double.
  i = 0;
  auto skip_blanks = [&] {
    while (i < field.size() && is_blank(field[i])) ++i;
  };
  std::string mantissa;
  bool negative = false;
  bool any_digit = false;
  bool has_point = false;
  bool has_exponent = false;
  std::string exponent;

  skip_blanks();
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  for (;;) {
    skip_blanks();
    if (i >= field.size()) break;
    char c = field[i];
    if (is_digit(c)) {
      mantissa += c;
      any_digit = true;
    } else if (c == '.' && !has_point) {
      mantissa += c;
      has_point = true;
    } else {
      break;
    }
    ++i;
  }
  skip_blanks();
  if (i < field.size() &&
      (field[i] == 'E' || field[i] == 'e' || field[i] == 'D' || field[i] == 'd')) {
    has_exponent = true;
    ++i;
    skip_blanks();
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) exponent += field[i++];
    for (;;) {
      skip_blanks();
      if (i >= field.size() || !is_digit(field[i])) break;
      exponent += field[i++];
    }
  }
  skip_blanks();
  char suffix = i < field.size() ? field[i] : '\0';

  double value = 0;
  if (any_digit) {
    std::string text = mantissa;
    if (!exponent.empty() && exponent != "+" && exponent != "-") text += "e" + exponent;
    value = std::strtod(text.c_str(), nullptr);
    if (negative) value = -value;
  }
  bool is_whole = any_digit && !has_point && !has_exponent;
  return apply_suffix(value, is_whole, suffix, where);
}
