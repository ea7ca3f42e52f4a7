#include "nightly/failure_line.h"

#include "contract/failure_line.h"

std::string last_failure_line(const std::string& output) {
  // The screen text ends with the failure line: take the last line of its
  // form.
  std::string found;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find_first_of("\r\n", start);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + start, end - start);
    if (read_failure_line(line)) found = line;
    start = end + 1;
  }
  return found;
}

std::string printable(std::string_view line) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : line) {
    if (c >= ' ' && c <= '~' && c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

