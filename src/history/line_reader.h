#pragma once

// The history's text cut into lines, whatever it holds and however it comes:
// the one reader of every pass over the history. Pure: the caller hands the
// text over a piece at a time, cut anywhere, and gets each line, without its
// line end ("\r\n", or "\n"), as soon as it ends.
//
// Memory stays bounded however long a line is (a file of zeros left by a
// power cut is one line of its whole length): of a line past kLineKept
// bytes only its first kLineKept are kept, with its whole length. No line a
// night writes is that long in the parts anyone reads: a night's line says
// its date, status and figures in its first 200 or so bytes, and then the
// calls of each of its nodes, at most kMostNodes of them (nightly/options.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class LineReader {
 public:
  static constexpr std::size_t kLineKept = 4096;

  struct Line {
    std::string_view text;  // without its line end; at most kLineKept bytes
    std::uint64_t size;     // its whole length, without its line end
    std::uint64_t start;    // its offset in the text
    std::uint64_t end;      // the offset past its line end
    bool ended = true;      // false for a last line without a line end
    // Longer than kLineKept: `text` is its start.
    bool cut() const { return size > kLineKept; }
  };
  // Called with each line; returning false stops the reading.
  using Each = std::function<bool(const Line&)>;

  // `offset` is where the first piece starts in the text.
  explicit LineReader(Each each, std::uint64_t offset = 0)
      : each_(std::move(each)), at_(offset), start_(offset) {}

  // The next piece. False once `each` asked to stop.
  bool take(std::string_view piece);
  // After the last piece: a last line without a line end is handed on
  // (`ended` false). False once `each` asked to stop.
  bool end();

 private:
  bool hand_on(std::uint64_t end, bool ended);

  Each each_;
  std::uint64_t at_;     // the offset of the next piece
  std::uint64_t start_;  // where the line being read starts
  // Its first kLineKept + 1 bytes at most: one past the limit tells a line
  // of kLineKept bytes and a carriage return from a longer one.
  std::string kept_;
  char last_ = 0;  // its last byte so far
  bool stopped_ = false;
};

// Whether the line read is `line` (given without its line end), ended by
// CR LF or, as a program that saved the history may have left it, LF.
bool is_line(const LineReader::Line& read, std::string_view line);

// Whether the line read is a start of `line` and its CR LF that a write
// cut short left at the end: not ended, and not empty.
bool is_torn_copy(const LineReader::Line& read, std::string_view line);
