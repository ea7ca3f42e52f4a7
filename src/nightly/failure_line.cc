#include "nightly/failure_line.h"

#include <cctype>

namespace {

// Whether `line` ends with " at address XXXX:XXXX" in upper-case hex digits.
bool ends_with_address(const std::string& line) {
  const std::string mark = " at address ";
  const std::size_t tail = mark.size() + 9;
  if (line.size() < tail || line.compare(line.size() - tail, mark.size(), mark) != 0) {
    return false;
  }
  std::string address = line.substr(line.size() - 9);
  for (std::size_t i = 0; i < address.size(); ++i) {
    char c = address[i];
    bool hex = std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return true;
}

}  // namespace

std::string failure_line(const std::string& output) {
  // The screen text ends with the failure line: take the last line that has
  // the report's shape.
  std::string found;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find_first_of("\r\n", start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (line.find(" in module KESTIV ") != std::string::npos && ends_with_address(line)) {
      found = line;
    }
    start = end + 1;
  }
  return found;
}
