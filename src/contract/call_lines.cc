#include "contract/call_lines.h"

#include <algorithm>
#include <cstring>

namespace {

// The offset of `c` in `text` from `from`, or npos.
std::size_t find_byte(std::string_view text, char c, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* at = std::memchr(text.data() + from, c, text.size() - from);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
            : std::string_view::npos;
}

// The offset of the call phrase in `text` from `from`, or npos: by memchr
// for its first byte, which the most lines do not hold.
std::size_t find_phrase(std::string_view text, std::size_t from) {
  for (std::size_t at = find_byte(text, kCallPhrase[0], from); at != std::string_view::npos;
       at = find_byte(text, kCallPhrase[0], at + 1)) {
    if (text.substr(at, kCallPhrase.size()) == kCallPhrase) return at;
  }
  return std::string_view::npos;
}

}  // namespace

void CallLines::add_to_line(std::string_view part) {
  if (holds_ || part.empty()) return;
  // Bytes 0 are dropped before the phrase is looked for.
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

void CallLines::end_line() {
  if (holds_) ++ended_;
  holds_ = false;
  open_ = false;
  after_end_ = true;
  carry_.clear();
}

void CallLines::add_by_line(std::string_view bytes) {
  while (!bytes.empty()) {
    // The line feed right after a carriage return goes with it.
    if (after_end_ && bytes.front() == '\n') bytes.remove_prefix(1);
    after_end_ = false;
    std::size_t end = find_byte(bytes, '\r', 0);
    std::string_view part = bytes.substr(0, end);
    if (!open_) open_ = part.find_first_not_of('\0') != std::string_view::npos;
    add_to_line(part);
    if (end == std::string_view::npos) return;
    end_line();
    bytes.remove_prefix(end + 1);
  }
}

void CallLines::add(std::string_view bytes) {
  if (ended_data_) return;
  if (std::size_t mark = find_byte(bytes, '\x1a', 0); mark != std::string_view::npos) {
    bytes = bytes.substr(0, mark);
    ended_data_ = true;
  }
  // Bytes 0 are rare: only the line that holds one is taken byte by byte.
  while (!bytes.empty()) {
    std::size_t zero = find_byte(bytes, '\0', 0);
    if (zero == std::string_view::npos) return add_without_zeros(bytes);
    std::size_t line_start = zero == 0 ? std::string_view::npos : bytes.rfind('\r', zero - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t line_end = find_byte(bytes, '\r', zero);
    std::size_t stop = line_end == std::string_view::npos ? bytes.size() : line_end + 1;
    add_without_zeros(bytes.substr(0, line_start));
    add_by_line(bytes.substr(line_start, stop - line_start));
    bytes.remove_prefix(stop);
  }
}

void CallLines::add_without_zeros(std::string_view bytes) {
  if (bytes.empty()) return;
  // The phrase is looked for over the piece, and only the line of each
  // phrase found is gone through to its end: lines without a call cost
  // nothing but the search. First the line a piece before began.
  std::size_t first = after_end_ && bytes.front() == '\n' ? 1 : 0;
  std::size_t first_end = find_byte(bytes, '\r', first);
  std::string_view part = bytes.substr(
      first, first_end == std::string_view::npos ? std::string_view::npos : first_end - first);
  after_end_ = false;
  open_ = open_ || !part.empty();
  add_to_line(part);
  if (first_end == std::string_view::npos) return;
  end_line();
  for (std::size_t at = first_end + 1; at < bytes.size();) {
    std::size_t start = bytes[at] == '\n' ? at + 1 : at;
    after_end_ = start == at;
    if (start == bytes.size()) return;
    after_end_ = false;
    std::size_t phrase = find_phrase(bytes, start);
    if (phrase == std::string_view::npos) {
      // No call in what is left: only the piece's last line goes on.
      std::size_t last_end = bytes.rfind('\r');
      std::size_t tail = last_end < start ? start : last_end + 1;
      if (tail == bytes.size()) return end_line();
      if (tail > start && bytes[tail] == '\n') ++tail;
      if (tail == bytes.size()) return;
      std::string_view rest = bytes.substr(tail);
      open_ = true;
      carry_ = rest.substr(rest.size() - std::min(rest.size(), kCallPhrase.size() - 1));
      return;
    }
    std::size_t end = find_byte(bytes, '\r', phrase);
    if (end == std::string_view::npos) {
      holds_ = open_ = true;
      return;
    }
    ++ended_;
    at = end + 1;
    after_end_ = true;
  }
}
