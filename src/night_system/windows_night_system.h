#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "night_system/night_system.h"

// The real night on Windows: names in the current directory, the board.
class WindowsNightSystem : public NightSystem {
 public:
  WindowsNightSystem() = default;
  ~WindowsNightSystem() override;
  WindowsNightSystem(const WindowsNightSystem&) = delete;
  WindowsNightSystem& operator=(const WindowsNightSystem&) = delete;

  // Makes `board` the current directory.
  bool enter_board(const std::string& board, std::string* err);
  // Holds a named mutex of the board's full name for the life of the
  // process, so that a second wrapper in the same board learns it is not
  // alone.
  BoardLock lock_board(std::string* err);

  std::string board_name() override;
  std::string local_date_time() override;
  bool renames_open_files() override { return false; }
  void wait_no_later_than(std::chrono::steady_clock::time_point deadline) override;

  bool file_status(const std::string& name, FileStatus& status, std::string* err) override;
  bool rename(const std::string& from, const std::string& to, bool replace,
              std::string* err) override;
  Outcome exchange(const std::string& a, const std::string& b, std::string* err) override;
  bool remove(const std::string& name, std::string* err) override;
  Outcome link(const std::string& from, const std::string& to, std::string* err) override;
  bool make_directory(const std::string& name, std::string* err) override;
  bool remove_tree(const std::string& name, std::string* err) override;
  bool hold_node(const std::string& name, std::string* err) override;
  bool sync_directory(const std::string& name, std::string* err) override;

  bool open(const std::string& name, bool lock, int& handle, std::string* err,
            bool* held_elsewhere) override;
  bool create(const std::string& name, int& handle, std::string* err) override;
  bool open_for_append(const std::string& name, int& handle, std::string* err) override;
  bool truncate(int handle, std::uint64_t size, std::string* err) override;
  bool close(int handle, std::string* err) override;
  bool size(int handle, std::uint64_t& size, std::string* err) override;
  bool read(int handle, std::uint64_t offset, std::uint64_t size, std::string& data,
            std::string* err) override;
  bool copy(int from, std::uint64_t offset, std::uint64_t size, int to, std::string* err) override;
  bool write(int handle, std::string_view data, std::string* err) override;
  bool sync(int handle, std::string* err) override;
  bool sync_file(const std::string& name, std::string* err) override;
  bool give_mode(int model, const std::string& to, std::string* err) override;
  bool create_like(int model, const std::string& name, std::string* err) override;

  ProgramRun run(const std::string& program, const std::string& directory,
                 std::int64_t timeout_ms) override;

 private:
  HANDLE handle_of(int handle) const;
  int keep(HANDLE file);
  // Whether `name` is the board's own or "DIR/FILE" in a folder held open:
  // a node, or the staging folder, which an earlier night left where
  // make_directory has not made it (held from its first use). False, with
  // ERROR_PATH_NOT_FOUND as the last error, where the folder is missing.
  bool in_held_folder(const std::string& name, std::string* err);

  std::vector<HANDLE> handles_;
  // The staging directory make_directory made, held open until remove_tree.
  HANDLE held_ = INVALID_HANDLE_VALUE;
  std::string held_name_;
  // The board's nodes that hold_node holds, by name, each held as the
  // staging folder is.
  std::map<std::string, HANDLE> nodes_;
};
