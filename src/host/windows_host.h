#pragma once

#include "host/host.h"

// The real host on Windows: files of the current directory opened with
// sharing modes, the standard handles, the console and its control events.
// Error codes are Windows' own (GetLastError), mapped by
// host/windows_failures.h.
//
// Sharing stands in for locks: the configuration and the activity log are
// opened shared for reading and writing, so the board may go on writing its
// log; the bulletin files are shared for reading only while they are
// appended to, so a second run or another writer meets a sharing violation.
//
// What an open finds must be a disk file or the null device (NUL, told by
// the device type the system gives it): a named pipe, the console, a serial
// port, a printer and every other device is refused with kNotAFile, since
// reading or writing one could wait for ever. A read of the null device
// ends at once, without asking the device.
//
// A standard handle that names nothing at the start (a value the parent
// passed that this process does not hold) is dropped before anything is
// opened, so that no later file can be given its value and receive the
// screen text; a missing standard handle counts as no console.
//
// The console control handler runs on a thread of its own. It and the run
// share one lock: every write, every change to the noted files and every
// change to the console's cursor takes it, and the handler, once it has
// taken it to put the files back, keeps it until the process ends.
//
// The display is the console, drawn through its cell functions (a character
// and an attribute a cell, as every console has them): the screen's terminal
// output becomes cell writes, scrolls and cursor moves (host/console_cells.h).
// Nothing of the console's modes changes; its cursor's shape is put back as
// found when the run ends.
class WindowsHost : public Host {
 public:
  WindowsHost();
  ~WindowsHost() override;

  int open_for_reading(const std::string& name, int& handle) override;
  int open_for_update(const std::string& name, int& handle) override;
  int open_write_only(const std::string& name, int& handle) override;
  int create_empty(const std::string& name) override;
  int file_size(int handle, std::int64_t& size) override;
  int seek(int handle, std::int64_t offset) override;
  int read(int handle, char* data, std::size_t size, std::size_t& got) override;
  int write(int handle, const char* data, std::size_t size, std::size_t& taken) override;
  int close(int handle) override;
  bool is_character_device(int handle) override;
  int sync(int handle) override;
  int keep_for_rollback(int handle, std::int64_t position, std::string_view tail) override;
  void roll_back_files() override;
  void release_files() override;

  int failure_for(FileCall call, int error, bool character_device) override;
  bool is_missing_file(int error) override;
  bool is_access_refusal(int error) override;
  bool is_short_write(int error) override;

  bool input_is_console() override;
  bool output_is_console() override;
  void write_output(std::string_view bytes) override;

  // The console of standard output, or else the process's console
  // (CONOUT$); none when the process has no console.
  bool has_display() override;
  void write_display(std::string_view bytes) override;
  // The visible window of the console's screen buffer, not the whole buffer.
  void display_size(int& rows, int& columns) override;
  bool display_cursor(int& row, int& column) override;

  void discard_typed_keys() override;
  // One key press read as a console input event, Ctrl-C included, without
  // echo; the input mode is put back as found.
  void read_key() override;

  // Windows runs as the user who starts it: there is no superuser's nightly
  // job running in other users' boards, so every run may start.
  const char* take_board_identity() override { return nullptr; }

  // Ctrl-C and Ctrl-Break are dropped between these two by the console
  // control handler, which is there for the whole run.
  void ignore_break() override;
  void restore_break() override;
  // For the run: no critical-error box (the error reaches the call as its
  // error code instead), a divide fault reported as failure 11, and the
  // console control handler, which also ends the run with the noted files
  // and the console put back when its window is closed, the user logs off or
  // the system shuts down. Restoring puts all of it back, and the console's
  // cursor as well.
  void install_fault_handlers() override;
  void restore_fault_handlers() override;

 private:
  bool display_probed_ = false;
  bool faults_handled_ = false;
  unsigned saved_error_mode_ = 0;
  void* divide_handler_ = nullptr;
};
