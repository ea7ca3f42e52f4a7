#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "console/failures.h"

// Byte 26, the end-of-file mark of DOS text: the data of a text file the run
// reads ends at its first one, and a bulletin's old text ends at the one near
// its end.
inline constexpr char kEndOfFileMark = 26;

class Host;
class OpenFiles;

// The sequential text reader for the configuration file and the activity log.
//
// Line rules: a line ends at a carriage return (13) that does not directly
// follow a line feed (10); one line feed right after that carriage return is
// consumed with it. Line feeds, and a carriage return directly after a run of
// line feeds, stay in the line. Bytes 0 are dropped. The data ends at the end
// of the file or at its first byte 26, whichever comes first; once it has
// ended, the reader stays at its end even if the file grows.
//
// Every failure is raised for the caller's `where` and ends the run.
class SequentialInput {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  // The longest line: reaching one more byte is failure 5.
  static constexpr std::size_t kLongestLine = 32766;

  SequentialInput(Host& host, OpenFiles& files) : host_(host), files_(files) {}

  // Opens an existing file for reading: 53, 70, 75, 76 or 7 when it cannot.
  void open(const std::string& name, CallSite where);

  // Whether no further byte can be read. Consumes nothing, but may read the
  // next block of the file.
  bool at_end(CallSite where);

  // Reads the next line, without its line end, into `line`. Failure 62 when
  // no byte is left, 5 when the line would reach 32,767 bytes.
  void read_line(std::string& line, CallSite where);

  void close(CallSite where);

  // For a scan of the block in place (FastTally). Bytes after the block that
  // stay allocated and initialised, so that a scan may load whole words past
  // the last byte read and ignore them.
  static constexpr std::size_t kScanPadding = 128;

  // The bytes of the current block not yet taken, followed by kScanPadding
  // bytes that may be read and hold nothing of the file's data. Empty when
  // the block is used up (at_end reads the next one).
  std::string_view unread() const { return {buffer_.get() + position_, filled_ - position_}; }

  // Takes the first `count` bytes of unread() as read: whole lines, each
  // ended by its carriage return (and line feed), that hold no byte 26.
  void skip(std::size_t count) { position_ += count; }

 private:
  // Takes the next byte; false at the end of the data.
  bool take(char& byte, CallSite where);
  void put_back() { --position_; }
  bool refill(CallSite where);
  void append(std::string& line, char byte, CallSite where);

  Host& host_;
  OpenFiles& files_;
  int handle_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
  bool more_data_ = false;
};
