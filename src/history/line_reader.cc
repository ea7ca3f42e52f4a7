/*
 * Cuts text that arrives in pieces into lines, holding only the start of the line being read. take
 * gathers bytes until a line feed, then hand_on calls the callback and resets for the next line;
 * end must follow the last piece.
 */
#include "history/line_reader.h"

bool LineReader::hand_on(std::uint64_t end, bool ended) {
  // last_ is kept apart from kept_, so the carriage return is found even past the kept bytes.
  // "ab\r\n" from offset 0 has end 4 and size 2.
  bool carriage_return = ended && last_ == '\r';
  std::uint64_t size = end - start_ - (ended ? 1 : 0) - (carriage_return ? 1 : 0);
  std::string_view text = kept_;
  text = text.substr(0, size < kLineKept ? size : kLineKept);
  // The line's text is a view of kept_, so it is valid only during the call.
  stopped_ = !each_(Line{text, size, start_, end, ended});
  kept_.clear();
  last_ = 0;
  start_ = end;
  return !stopped_;
}

bool LineReader::take(std::string_view piece) {
  while (!stopped_ && !piece.empty()) {
    std::size_t end = piece.find('\n');
    std::string_view part = piece.substr(0, end);
    kept_.append(part.substr(0, kLineKept + 1 - kept_.size()));
    if (!part.empty()) last_ = part.back();
    if (end == std::string_view::npos) {
      at_ += piece.size();
      return true;
    }
    at_ += end + 1;
    hand_on(at_, true);
    piece.remove_prefix(end + 1);
  }
  return !stopped_;
}

bool LineReader::end() {
  if (stopped_) return false;
  if (start_ == at_) return true;
  return hand_on(at_, false);
}

bool is_line(const LineReader::Line& read, std::string_view line) {
  return read.ended && read.size == line.size() &&
         read.text == line.substr(0, LineReader::kLineKept);
}

bool is_torn_copy(const LineReader::Line& read, std::string_view line) {
  std::string whole = std::string(line) + "\r\n";
  return !read.ended && read.size > 0 && read.size < whole.size() &&
         read.text == std::string_view(whole).substr(0, read.text.size());
}
