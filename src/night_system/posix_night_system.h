#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "night_system/night_system.h"

// The real night on POSIX: every call acts through the board's directory
// descriptor, and through the staging directory's once it is made.
class PosixNightSystem : public NightSystem {
 public:
  PosixNightSystem() = default;
  ~PosixNightSystem() override;
  PosixNightSystem(const PosixNightSystem&) = delete;
  PosixNightSystem& operator=(const PosixNightSystem&) = delete;

  // Makes `board` the current directory. Its path is walked one name at a
  // time from the root (or from the current directory, for a relative
  // path); a symbolic link is followed only where the superuser or this
  // process's own user owns it, so a link that another user planted in the
  // path stops the night. Every later call acts through the directory
  // found, whatever its path names later.
  bool enter_board(const std::string& board, std::string* err);
  // Opens the board again as the identity now in force and holds it locked
  // (flock) for the life of the process, so that a second wrapper in the
  // same board learns it is not alone. kFailed (with `err`) when the board
  // cannot be opened.
  BoardLock lock_board(std::string* err);

  std::string board_name() override;
  std::string local_date_time() override;
  bool renames_open_files() override { return true; }
  void wait_no_later_than(std::chrono::steady_clock::time_point) override {}  // no call waits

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
  // The directory a name is in, and the name inside it.
  bool resolve(const std::string& name, int& dir, std::string& leaf, std::string* err);

  // The board; until lock_board a path descriptor taken as root.
  int board_ = -1;
  // The directory make_directory made and holds open, and its name.
  int held_ = -1;
  std::string held_name_;
  // The board's nodes that hold_node holds, by name.
  std::map<std::string, int> nodes_;
  // Who started the night, whose links the walk follows.
  uid_t starter_ = 0;
};
