#include "nightly/log_tail.h"

#include <string_view>

std::uint64_t end_of_whole_lines(std::string_view data) {
  // The last carriage return whose next byte is known.
  std::size_t last = data.size() < 2 ? std::string_view::npos : data.rfind('\r', data.size() - 2);
  if (last == std::string_view::npos) return 0;
  return data[last + 1] == '\n' ? last + 2 : last + 1;
}

void TailScan::add(std::string_view piece) {
  if (!end_of_data_) {
    std::size_t eof = piece.find('\x1a');
    if (eof != std::string_view::npos) end_of_data_ = scanned_ + eof;
  }
  // What kestiv reads ends at the byte 26: nothing after it is checked.
  std::string_view read = piece;
  if (end_of_data_ && *end_of_data_ < scanned_ + piece.size()) {
    read = piece.substr(0, *end_of_data_ >= scanned_ ? *end_of_data_ - scanned_ : 0);
  }
  for (std::size_t at = 0; at < read.size() && !bare_line_feed_; ++at) {
    char c = read[at];
    if (c == '\r') {
      carriage_return_ = true;
      bare_in_line_ = 0;
    } else if (c == '\n') {
      std::optional<char> before = at > 0 ? std::optional<char>(read[at - 1]) : last_;
      if (before == '\r') continue;
      any_bare_ = true;
      bare_line_feed_ = ++bare_in_line_ > 1;
    }
  }
  if (!piece.empty()) last_ = piece.back();
  scanned_ += piece.size();
}
