#pragma once

#include <csignal>

#include "host/host.h"

// The real host: POSIX files in the current directory, the standard streams,
// the terminal and the process's signals.
class PosixHost : public Host {
 public:
  PosixHost();
  ~PosixHost() override;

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

  bool input_is_console() override;
  bool output_is_console() override;
  void write_output(std::string_view bytes) override;

  bool has_display() override;
  void write_display(std::string_view bytes) override;
  void display_size(int& rows, int& columns) override;
  bool display_cursor(int& row, int& column) override;

  void discard_typed_keys() override;
  void read_key() override;

  const char* take_board_identity() override;

  void ignore_break() override;
  void restore_break() override;
  void install_fault_handlers() override;
  void restore_fault_handlers() override;

 private:
  void drop_late_cursor_answer();

  int display_ = -1;  // file descriptor of the display, -1 when none
  bool display_owned_ = false;
  bool display_probed_ = false;
  // A cursor query gave up before its answer came.
  bool cursor_answer_due_ = false;
  // The keyboard interrupt's disposition as found at the start of the run.
  struct sigaction saved_break_setting_ {};
  struct sigaction saved_pipe_ {};
  // SIGXFSZ, SIGTTOU and SIGTTIN, in that order.
  struct sigaction saved_ignored_[3]{};
  struct sigaction saved_divide_ {};
  // SIGTERM, SIGHUP and SIGQUIT, in that order.
  struct sigaction saved_termination_[3]{};
  bool break_ignored_ = false;
  bool faults_handled_ = false;
};
