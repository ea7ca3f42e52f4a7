#include "contract/call_lines.h"

#include <algorithm>

void CallLines::add_to_line(std::string_view part) {
  if (holds_ || part.empty()) return;
  // Bytes 0 are dropped before the phrase is looked for; they are rare.
  std::string text = carry_;
  if (part.find('\0') == std::string_view::npos) {
    text += part;
  } else {
    std::copy_if(part.begin(), part.end(), std::back_inserter(text),
                 [](char c) { return c != '\0'; });
  }
  if (text.find(kCallPhrase) != std::string::npos) {
    holds_ = true;
    carry_.clear();
    return;
  }
  std::size_t keep = std::min(text.size(), kCallPhrase.size() - 1);
  carry_ = text.substr(text.size() - keep);
}

void CallLines::add(std::string_view bytes) {
  if (ended_data_) return;
  if (std::size_t mark = bytes.find('\x1a'); mark != std::string_view::npos) {
    bytes = bytes.substr(0, mark);
    ended_data_ = true;
  }
  while (!bytes.empty()) {
    // The line feed right after a carriage return goes with it.
    if (after_end_ && bytes.front() == '\n') bytes.remove_prefix(1);
    after_end_ = false;
    std::size_t end = bytes.find('\r');
    std::string_view part = bytes.substr(0, end);
    add_to_line(part);
    open_ = open_ || part.find_first_not_of('\0') != std::string_view::npos;
    if (end == std::string_view::npos) return;
    if (holds_) ++ended_;
    holds_ = false;
    open_ = false;
    after_end_ = true;
    carry_.clear();
    bytes.remove_prefix(end + 1);
  }
}
