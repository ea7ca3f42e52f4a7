#include "report/sequential_input.h"

#include <new>

#include "console/failures.h"
#include "host/failure_numbers.h"
#include "host/host.h"
#include "report/open_files.h"

void SequentialInput::open(const std::string& name, CallSite where) {
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) char[kBlockSize + kScanPadding]());
    if (!buffer_) raise_failure(kOutOfMemory, where);
  }
  int handle = -1;
  if (int error = host_.open_for_reading(name, handle))
    raise_failure(host_.failure_for(FileCall::open_for_reading, error, false), where);
  files_.add(handle, name, false);
  handle_ = handle;
  filled_ = 0;
  position_ = 0;
  more_data_ = true;
}

bool SequentialInput::refill(CallSite where) {
  std::size_t got = 0;
  if (int error = host_.read(handle_, buffer_.get(), kBlockSize, got))
    raise_failure(host_.failure_for(FileCall::read, error, files_.is_character_device(handle_)),
                  where);
  filled_ = got;
  position_ = 0;
  if (got == 0) more_data_ = false;
  return got > 0;
}

bool SequentialInput::take(char& byte, CallSite where) {
  if (!more_data_) return false;
  if (position_ == filled_ && !refill(where)) return false;
  byte = buffer_[position_++];
  if (byte == kEndOfFileMark) {
    more_data_ = false;
    return false;
  }
  return true;
}

bool SequentialInput::at_end(CallSite where) {
  char byte;
  if (!take(byte, where)) return true;
  put_back();
  return false;
}

void SequentialInput::append(std::string& line, char byte, CallSite where) {
  if (line.size() == kLongestLine) raise_failure(kIllegalFunctionCall, where);
  try {
    line += byte;
  } catch (const std::bad_alloc&) {
    raise_failure(kOutOfStringSpace, where);
  }
}

void SequentialInput::read_line(std::string& line, CallSite where) {
  line.clear();
  char byte;
  if (!take(byte, where)) raise_failure(kInputPastEnd, where);
  for (;;) {
    if (byte == '\r') {
      if (take(byte, where) && byte != '\n') put_back();
      return;
    }
    if (byte == '\n') {
      append(line, byte, where);
      while (take(byte, where) && byte == '\n') append(line, byte, where);
      if (!more_data_) return;
      // The byte after a run of line feeds: a carriage return stays in the line.
      if (byte != '\0') append(line, byte, where);
    } else if (byte != '\0') {
      append(line, byte, where);
    }
    if (!take(byte, where)) return;
  }
}

void SequentialInput::close(CallSite where) {
  if (handle_ < 0) return;
  int handle = handle_;
  handle_ = -1;
  more_data_ = false;
  files_.close(handle, where);
}
