#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_errors.h"

// Everything kestiv asks of the machine it runs on: the files of the current
// directory, the standard streams, the display and the keyboard, the user
// the run acts as, and the process's signal settings. The platform's own host
// is named in host/system_host.h; tests use an in-memory host instead.
//
// File operations return 0 on success or an error code of the host's own:
// errno values unless the host says otherwise by overriding the four
// questions about its codes below. A write that the system accepts only in
// part, without an error code, returns kShortWrite; a name that is no file
// (see kNotAFileError) gives kNotAFile at its open.
class Host {
 public:
  static constexpr int kShortWrite = kShortWriteError;
  static constexpr int kNotAFile = kNotAFileError;
  // The most bytes of a file's end that keep_for_rollback takes.
  static constexpr std::size_t kLongestTail = 128;

  virtual ~Host() = default;

  // Files. Names are bare and relative to the current directory. No open
  // waits: a pipe, a socket or a block device is refused with kNotAFile
  // (and, for reading, any character device but the null device).

  // Opens an existing file for reading, under a shared lock held until it is
  // closed. A lock held by another process gives a lock violation.
  virtual int open_for_reading(const std::string& name, int& handle) = 0;
  // Opens an existing file for reading and writing, under an exclusive lock
  // held until it is closed. A lock held elsewhere gives a lock violation.
  virtual int open_for_update(const std::string& name, int& handle) = 0;
  // Opens an existing file for writing only, without a lock.
  virtual int open_write_only(const std::string& name, int& handle) = 0;
  // Creates the file empty (if it is missing) and closes it again.
  virtual int create_empty(const std::string& name) = 0;
  virtual int file_size(int handle, std::int64_t& size) = 0;
  virtual int seek(int handle, std::int64_t offset) = 0;
  // Reads up to `size` bytes; `got` is 0 at the end of the file.
  virtual int read(int handle, char* data, std::size_t size, std::size_t& got) = 0;
  // Writes all `size` bytes; `taken` tells how many the system took.
  virtual int write(int handle, const char* data, std::size_t size, std::size_t& taken) = 0;
  virtual int close(int handle) = 0;
  virtual bool is_character_device(int handle) = 0;
  // Puts what was written to the file on the disk; does nothing for a device.
  virtual int sync(int handle) = 0;

  // Bulletin rollback. Before anything is written to an open file, the run
  // notes that its bytes from `position` to its end are `tail` (at most
  // kLongestTail bytes). From then until release_files, roll_back_files and
  // any request to end the process from outside (a termination signal, a
  // closed console window) put every noted file back byte for byte: `tail`
  // written again at `position`, the file cut back to its old end, even
  // after the run has closed its own handle. Only regular disk files are
  // noted; a device is left alone.
  virtual int keep_for_rollback(int handle, std::int64_t position, std::string_view tail) = 0;
  virtual void roll_back_files() = 0;
  // The noted files stay as they are now; a good night ends with this.
  virtual void release_files() = 0;

  // What the host's error codes mean. By default they are errno values,
  // mapped as host/posix_failures.h says.
  // The failure number for a file call that failed with `error`.
  virtual int failure_for(FileCall call, int error, bool character_device);
  // Whether `error` says the file does not exist (so it may be created).
  virtual bool is_missing_file(int error);
  // Whether `error` refuses access for want of rights (not a lock).
  virtual bool is_access_refusal(int error);
  // Whether a write that failed with `error` fell short for want of room.
  virtual bool is_short_write(int error);

  // Standard streams. Writing to standard output never fails: what the
  // stream refuses is dropped.
  virtual bool input_is_console() = 0;
  virtual bool output_is_console() = 0;
  virtual void write_output(std::string_view bytes) = 0;

  // A standard stream counts as the console only while the run is in its
  // terminal's foreground process group: a run in the background never
  // queries, changes or waits on the terminal.

  // The display: the terminal on standard output, or else the process's
  // controlling terminal; none under cron, in tests, and in the background.
  virtual bool has_display() = 0;
  virtual void write_display(std::string_view bytes) = 0;
  // The display's size in rows and columns.
  virtual void display_size(int& rows, int& columns) = 0;
  // Where the display's cursor stands (1-based); false when it cannot tell.
  virtual bool display_cursor(int& row, int& column) = 0;

  // The keyboard (standard input), used only when it is the console.
  // Discards every key typed and not yet read.
  virtual void discard_typed_keys() = 0;
  // Waits for one key, read without echo and without signals (so Ctrl-C is
  // a key like any other); the rest of a key that sends several bytes is
  // discarded too, and the terminal's settings are put back as found.
  virtual void read_key() = 0;

  // Identity. Asked once, before any file is opened: a run started by the
  // superuser in a directory that another user owns takes on that user's
  // identity for good, so that it reads and writes only what that user may;
  // a run of the superuser in its own directory that others may write is
  // refused, since no one user can be chosen. Returns nullptr when the run
  // may start, or else the one-line text of the start-up refusal.
  virtual const char* take_board_identity() = 0;

  // Process settings. Interrupts from the keyboard are ignored between
  // ignore_break and restore_break, and each restore puts back what its
  // install found. The fault handlers report a divide fault as failure 11
  // and end the process with that status; they also keep a closed pipe on
  // standard output from ending the process. A request to end the process
  // from outside (on POSIX: SIGTERM, SIGHUP, SIGQUIT) first rolls the noted
  // files back and hands the terminal back as a normal end does, then ends
  // it by that request. A file size limit gives a write error (POSIX:
  // SIGXFSZ is ignored), and the terminal never stops the run (SIGTTOU,
  // SIGTTIN ignored).
  virtual void ignore_break() = 0;
  virtual void restore_break() = 0;
  virtual void install_fault_handlers() = 0;
  virtual void restore_fault_handlers() = 0;
};
