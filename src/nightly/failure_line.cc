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

const CallSiteRow* failure_place(std::string_view line) {
  auto read = read_failure_line(line);
  if (!read) return nullptr;
  for (const CallSiteRow& row : kCallSites) {
    if (row.site == read->where) return &row;
  }
  return nullptr;
}

std::string failure_context(std::string_view line, const std::string& reason) {
  const CallSiteRow* place = failure_place(line);
  if (!place) return "";
  std::string context = "(" + std::string(place->doing);
  if (place->file != "-") context += ", " + std::string(place->file);
  if (!reason.empty()) context += ": " + reason;
  return context + ")";
}

std::string printable(std::string_view line) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : line) {
    // A backslash of the line's own is doubled, so that no byte of it reads
    // as an escape.
    if (c == '\\') {
      out += "\\\\";
      continue;
    }
    if (c >= ' ' && c <= '~') {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}
