#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/failures.h"

class Host;

// Every file the run has open, so that the end of the run can close them all
// and write out what is still held for them. Bulletin files are written
// through a 512-byte buffer each: a block goes to the disk each time the
// buffer fills, and the rest when the file is closed.
class OpenFiles {
 public:
  static constexpr std::size_t kWriteBlock = 512;

  explicit OpenFiles(Host& host) : host_(host) {}

  // Records an open file; `buffered` for a bulletin file.
  void add(int handle, const std::string& name, bool buffered);
  bool is_open(const std::string& name) const;
  bool is_character_device(int handle) const;

  // Adds bytes to the file's buffer, writing out each block that fills.
  // A refused or short write drops what was held, closes the file at once
  // if it fell short, and raises the failure for `where`.
  void write(int handle, std::string_view bytes, CallSite where);

  // Writes out what is held for the file, puts a bulletin file on the disk,
  // then closes it. The file is forgotten before any failure is raised.
  void close(int handle, CallSite where);

  // After a failure: drops what is held for every file and has the host put
  // the bulletin files back as they were before the run wrote to them.
  void roll_back();

  // Closes every open file in the order they were opened; a failure leaves
  // the remaining files open for the next call.
  void close_all(CallSite where);

 private:
  struct OpenFile {
    int handle;
    std::string name;
    bool buffered;
    bool character_device;
    std::string held;
  };

  OpenFile* find(int handle);
  void forget(int handle);
  void flush_block(OpenFile& file, std::string_view block, CallSite where);

  Host& host_;
  std::vector<OpenFile> files_;
};
