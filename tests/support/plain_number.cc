#include "support/plain_number.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// nullopt for failure 13.
std::optional<double> checked(double value, std::optional<double> whole, char suffix) {
  if (suffix == '%' && (!whole || *whole < -32768 || *whole > 32767)) return std::nullopt;
  if (suffix == '&' && (!whole || *whole < -2147483648.0 || *whole > 2147483647.0))
    return std::nullopt;
  return value;
}

std::optional<double> plain_radix(const std::string& t) {
  std::size_t i = 0;
  int base = 8;
  if (i < t.size() && (t[i] == 'H' || t[i] == 'h'))
    base = 16, ++i;
  else if (i < t.size() && (t[i] == 'O' || t[i] == 'o'))
    ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  long long value = 0;
  bool any = false;
  const char* digits = base == 16 ? "0123456789abcdef" : "01234567";
  for (;
       i < t.size() && t[i] && std::strchr(digits, std::tolower(static_cast<unsigned char>(t[i])));
       ++i, any = true)
    value = value * base +
            (std::strchr(digits, std::tolower(static_cast<unsigned char>(t[i]))) - digits);
  if (negative) value = -value;
  double result = static_cast<double>(value);
  return checked(result, any ? std::optional<double>(result) : std::nullopt,
                 i < t.size() ? t[i] : 0);
}

}  // namespace

std::optional<double> plain_number_reading(const std::string& text) {
  std::size_t first = text.find_first_not_of(std::string(" \t\n", 3));
  if (first != std::string::npos && text[first] == '&') return plain_radix(text.substr(first + 1));
  // Blanks vanish everywhere in a decimal number, so read it without them.
  std::string t;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') t += c;
  std::size_t i = 0;
  std::string number;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) number += t[i++];
  bool point = false, any = false, exponent_letter = false;
  for (; i < t.size() && (digit(t[i]) || (t[i] == '.' && !point)); ++i) {
    point = point || t[i] == '.';
    any = any || digit(t[i]);
    number += t[i];
  }
  std::string exponent;
  if (i < t.size() && std::strchr("EeDd", t[i]) && t[i]) {
    exponent_letter = true;
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) exponent += t[i++];
    for (; i < t.size() && digit(t[i]); ++i) exponent += t[i];
  }
  double value = 0;
  if (any) {
    bool has_digits = exponent.find_first_of("0123456789") != std::string::npos;
    value = std::strtod((number + (has_digits ? "e" + exponent : "")).c_str(), nullptr);
  }
  std::optional<double> whole;
  if (any && !point && !exponent_letter) whole = value;
  return checked(value, whole, i < t.size() ? t[i] : 0);
}
