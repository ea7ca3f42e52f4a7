#pragma once

// The calls in an activity log's data as kestiv counts them (its Total
// Calls): the lines that hold the call phrase, each once. kestiv's rules: a
// line ends at a carriage return (a line feed right after it goes with it),
// bytes 0 are dropped, the data ends at its first byte 26, and a last line
// without an end is a line too. A log the nightly job counts has no line
// feed but right after a carriage return (it refuses one that has), so no
// other rule of kestiv's line reader applies.

#include <cstdint>
#include <string>
#include <string_view>

// The phrase that makes a line a call, with exact case.
inline constexpr std::string_view kCallPhrase = "] - ";

class CallLines {
 public:
  // The next bytes of the data, in order; nothing after a byte 26 counts.
  void add(std::string_view bytes);
  // The calls so far, with the last line if it holds the phrase.
  std::uint64_t calls() const { return ended_ + (holds_ ? 1 : 0); }
  // Whether the data's last line has no end: bytes came after its last
  // carriage return (but the line feed that goes with it, and bytes 0), so
  // data that follows it would run on in the same line.
  bool line_open() const { return open_; }

 private:
  // A part of one line, without its end.
  void add_to_line(std::string_view part);
  // The line read now ends.
  void end_line();
  // The bytes a line at a time (a line that holds a byte 0).
  void add_by_line(std::string_view bytes);
  // Bytes that hold no byte 0 (nor 26), looked through for the phrase.
  void add_without_zeros(std::string_view bytes);

  std::uint64_t ended_ = 0;  // ended lines that hold the phrase
  bool holds_ = false;       // the line now read holds it
  std::string carry_;        // the line's last bytes, for a phrase cut between pieces
  bool ended_data_ = false;  // a byte 26 came
  bool open_ = false;        // bytes of a line not yet ended came
  bool after_end_ = false;   // the last byte was a carriage return
};
