#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

// A host whose files live in memory, for tests. Any file call can be made to
// fail: `fail_call[k] = errno` makes the k-th file call (counted from 1) fail
// with that error before it does anything.
class MemoryHost : public Host {
 public:
  struct File {
    std::string data;
    bool directory = false;
    bool readable = true;
    bool writable = true;
    bool character_device = false;  // reads give nothing, writes are taken whole
    bool not_a_file = false;        // a pipe or the like: every open is refused
  };

  // What a termination signal does to the real host's run, thrown from the
  // file call chosen by `terminate_at_call` after the noted files are put back.
  struct Terminated {};

  // The files of the current directory, by name.
  std::map<std::string, File> files;
  // Names another process holds a lock on.
  std::set<std::string> locked;
  // The most bytes one read gives, so that tests can place block ends anywhere.
  std::size_t read_limit = static_cast<std::size_t>(-1);
  // Bytes the disk still takes; a write beyond that falls short.
  std::size_t disk_room = static_cast<std::size_t>(-1);
  // Faults to inject, by the number of the file call.
  std::map<int, int> fail_call;
  // File calls (by number) that find no memory left: they throw bad_alloc.
  std::set<int> out_of_memory_at;
  // The file call (by number) at which a termination signal arrives; 0: none.
  int terminate_at_call = 0;
  // Every file call so far, in order (e.g. "open_for_reading KESTIV.CFG").
  std::vector<std::string> calls;

  bool stdin_console = false;
  bool stdout_console = false;
  std::string output;  // what went to standard output
  bool display = false;
  std::string display_bytes;
  int display_rows = 25;
  int display_columns = 80;
  int cursor_row = 1;
  int cursor_column = 1;
  int keys_read = 0;
  int keys_discarded = 0;
  // The refusal the identity step gives; none lets the run start.
  const char* identity_refusal = nullptr;
  bool break_ignored = false;
  bool faults_handled = false;
  // The keyboard, identity and process calls and the writes to standard output, in
  // order: "ignore_break", "read_key", ..., and "out:" with the bytes.
  std::vector<std::string> steps;

  // Descriptors still open.
  std::size_t open_handles() const { return handles_.size(); }
  // Helpers for fixtures.
  void put(const std::string& name, std::string data) { files[name].data = std::move(data); }
  const std::string& contents(const std::string& name) { return files.at(name).data; }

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
  // Files noted for rollback and not yet released or rolled back.
  std::size_t noted_files() const { return noted_.size(); }

  bool input_is_console() override { return stdin_console; }
  bool output_is_console() override { return stdout_console; }
  void write_output(std::string_view bytes) override {
    output.append(bytes);
    steps.push_back("out:" + std::string(bytes));
  }

  bool has_display() override { return display; }
  void write_display(std::string_view bytes) override { display_bytes.append(bytes); }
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
  struct Handle {
    std::string name;
    std::size_t position = 0;
    bool reads = false;
    bool writes = false;
  };

  // Counts the call and returns the fault injected for it, 0 if none.
  int begin_call(const std::string& what);
  int open(const std::string& name, bool reads, bool writes, bool lock, int& handle);

  struct Noted {
    std::string name;
    std::size_t position;
    std::string tail;
  };

  std::map<int, Handle> handles_;
  std::vector<Noted> noted_;
  int next_handle_ = 3;
};
