#include "nightly/log_tail.h"

std::uint64_t end_of_whole_lines(std::string_view data) {
  // The last carriage return whose next byte is known.
  std::size_t last = data.size() < 2 ? std::string_view::npos : data.rfind('\r', data.size() - 2);
  if (last == std::string_view::npos) return 0;
  return data[last + 1] == '\n' ? last + 2 : last + 1;
}

bool has_bare_line_feeds(std::string_view data) {
  return data.find('\n') != std::string_view::npos && data.find('\r') == std::string_view::npos;
}
