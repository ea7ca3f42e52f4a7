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
  if (!carriage_return_) carriage_return_ = read.find('\r') != std::string_view::npos;
  // Line feeds by memchr; a carriage return is looked for only between two
  // lone line feeds, where it would end the line between them.
  std::size_t last_lone = std::string_view::npos;
  for (std::size_t at = read.find('\n'); !bare_line_feed_ && at != std::string_view::npos;
       at = read.find('\n', at + 1)) {
    std::optional<char> before = at > 0 ? std::optional<char>(read[at - 1]) : last_;
    if (before == '\r') continue;
    any_bare_ = true;
    std::size_t since = last_lone == std::string_view::npos ? 0 : last_lone + 1;
    bool line_ended = read.substr(since, at - since).find('\r') != std::string_view::npos ||
                      (last_lone == std::string_view::npos && line_ended_since_lone_);
    if (line_ended) bare_in_line_ = 0;
    bare_line_feed_ = ++bare_in_line_ > 1;
    last_lone = at;
  }
  // Whether the rest of the piece ends the line of its last lone line feed.
  std::size_t rest = last_lone == std::string_view::npos ? 0 : last_lone + 1;
  bool rest_has_return = read.substr(rest).find('\r') != std::string_view::npos;
  line_ended_since_lone_ = last_lone == std::string_view::npos
                               ? line_ended_since_lone_ || rest_has_return
                               : rest_has_return;
  if (!piece.empty()) last_ = piece.back();
  scanned_ += piece.size();
}

std::uint64_t log_head(std::string_view head) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char byte : head.substr(0, kHeadBytes)) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  return hash;
}
