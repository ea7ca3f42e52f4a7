#include "contract/call_lines.h"

#include <algorithm>
#include <cstring>

void CallLines::add_to_line(std::string_view part) {
  if (holds_ || part.empty()) return;
  // Bytes 0 are dropped before the phrase is looked for; they are rare, and
  // only then is the line's part copied.
  std::string dropped;
  if (std::memchr(part.data(), '\0', part.size())) {
    std::copy_if(part.begin(), part.end(), std::back_inserter(dropped),
                 [](char c) { return c != '\0'; });
    part = dropped;
  }
  // A phrase begun in the piece before: its end is in the first bytes here.
  if (!carry_.empty()) {
    char joined[2 * kCallPhrase.size()];
    std::size_t head = std::min(part.size(), kCallPhrase.size() - 1);
    std::memcpy(joined, carry_.data(), carry_.size());
    std::memcpy(joined + carry_.size(), part.data(), head);
    if (std::string_view(joined, carry_.size() + head).find(kCallPhrase) !=
        std::string_view::npos) {
      holds_ = true;
      carry_.clear();
      return;
    }
  }
  if (part.find(kCallPhrase) != std::string_view::npos) {
    holds_ = true;
    carry_.clear();
    return;
  }
  // The line's last bytes, for a phrase the next piece ends.
  std::string last = carry_;
  last.append(part.substr(part.size() - std::min(part.size(), kCallPhrase.size() - 1)));
  carry_ = last.substr(last.size() - std::min(last.size(), kCallPhrase.size() - 1));
}

void CallLines::add(std::string_view bytes) {
  if (ended_data_) return;
  if (const void* mark = std::memchr(bytes.data(), '\x1a', bytes.size())) {
    bytes =
        bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(mark) - bytes.data()));
    ended_data_ = true;
  }
  while (!bytes.empty()) {
    // The line feed right after a carriage return goes with it.
    if (after_end_ && bytes.front() == '\n') bytes.remove_prefix(1);
    after_end_ = false;
    const void* found = std::memchr(bytes.data(), '\r', bytes.size());
    std::size_t end = found
                          ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
                          : bytes.size();
    std::string_view part = bytes.substr(0, end);
    if (!open_) open_ = part.find_first_not_of('\0') != std::string_view::npos;
    if (!found) {
      add_to_line(part);
      return;
    }
    // A line that ends here: its last bytes need not be kept.
    if (!holds_ && !part.empty()) add_to_line(part);
    if (holds_) ++ended_;
    holds_ = false;
    open_ = false;
    after_end_ = true;
    carry_.clear();
    bytes.remove_prefix(end + 1);
  }
}
