#pragma once

// Where the lines of a log end, as kestiv reads them: a line ends at a
// carriage return, and a line feed right after it belongs to that line; a
// byte 26 ends the data. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

// The end of the last whole line in `data`: just past its last carriage
// return (and the line feed after it), where the byte after that carriage
// return is there to be seen. A carriage return at the very end may still
// be followed by its line feed, so the line it ends is left for later.
std::uint64_t end_of_whole_lines(std::string_view data);

// How many of a log's first bytes tell it from another file that had its
// number (a line's time and caller, with room to spare).
constexpr std::uint64_t kHeadBytes = 64;

// The fingerprint of a log's first bytes (FNV-1a), `head` its first
// kHeadBytes at the most.
std::uint64_t log_head(std::string_view head);

// A tail of a log read a piece at a time, in order: whether its lines end
// with line feeds alone (kestiv would read them as lines run together), and
// where its first byte 26 is. A lone line feed inside a line is kestiv's to
// keep in that line; two in one line as kestiv reads it, or any in a tail
// without a carriage return at all, are lines of a log to convert.
class TailScan {
 public:
  // `before` is the byte just before the tail, where there is one.
  explicit TailScan(std::optional<char> before = std::nullopt) : last_(before) {}
  void add(std::string_view piece);
  bool has_bare_line_feed() const { return bare_line_feed_ || (any_bare_ && !carriage_return_); }
  // The offset in the tail of its first byte 26, if it has one.
  std::optional<std::uint64_t> end_of_data() const { return end_of_data_; }

 private:
  std::optional<char> last_;
  std::uint64_t scanned_ = 0;
  int bare_in_line_ = 0;  // lone line feeds since the last carriage return
  // Whether a carriage return came after the last lone line feed, in the
  // pieces before.
  bool line_ended_since_lone_ = false;
  bool carriage_return_ = false;
  bool any_bare_ = false;
  bool bare_line_feed_ = false;
  std::optional<std::uint64_t> end_of_data_;
};
