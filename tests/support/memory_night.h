#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "night_system/night_system.h"

// A board in memory for the night's tests: names, files with identities
// (a file keeps its identity and its holders under any name, and lives on
// nameless while one holds it), hard links, owners and permission bits,
// locks, writers that hold a log open and append later, and a stand-in for
// kestiv. Any call can be made to fail, or to end the process there, as a
// kill or a power cut would; what was written stays (every call is on the
// disk at once).
//
// Windows mode: a file that another program holds open without leave to
// delete it (a caller viewing a bulletin, the board writing its log) cannot
// be renamed, replaced or removed, and a rename never replaces a file held
// open.
class MemoryNight : public NightSystem {
 public:
  struct File {
    std::string data;
    FileKind kind = FileKind::kPlain;
    unsigned mode = 0644;
    int owner = 1000;
    int group = 1000;
    std::uint64_t index = 0;           // its identity
    int names = 0;                     // how many names it has
    int holders = 0;                   // open handles, the night's and writers'
    bool held_without_delete = false;  // by another program (Windows mode)
    bool locked_elsewhere = false;     // a run of kestiv at work holds its lock
    std::uint64_t birth = 0;           // when it was made: its stamp, where stamps are kept
    std::string synced;                // of `data`, what is on the disk
    // A directory's names on the disk (by their names inside it).
    std::map<std::string, std::shared_ptr<File>> synced_names;
  };
  using FilePtr = std::shared_ptr<File>;

  // Thrown from the call chosen by `crash_at`: the process ends there.
  struct Crash {};

  // The board's names ("KESTIV.BBS", "KESTIV-NIGHTLY.TMP/KESTIV.BBS"), the
  // directory itself named by its own entry.
  std::map<std::string, FilePtr> names;
  bool windows = false;
  int identity_uid = 1000;  // who the night runs as
  int board_owner = 1000;   // whose the board's directory is
  int identity_gid = 1000;
  // The kestiv run: what it does in the staging directory; its status; and
  // why its end could not be learned, where the wait is to fail.
  std::function<int(MemoryNight&)> kestiv;
  std::string wait_error;
  std::string kestiv_output;  // what it writes to its standard output
  // Faults, by the number of the call (from 1): the call fails with "an
  // injected fault", or the process ends there. A lasting fault fails every
  // call from `fail_at` on, as a disk that has gone bad does; `fails` fails
  // every call it answers true for, by its entry in `log`.
  int fail_at = 0;
  bool fault_lasts = false;
  int crash_at = 0;
  std::function<bool(const std::string& call)> fails;
  // A file system without the exchange of two names.
  bool exchanges = true;
  // A file system without the no-replace rename: such a rename is a second
  // name ("rename FROM TO") and then the first one's removal ("unlink
  // FROM"), two calls, as the POSIX system does it there.
  bool no_replace_renames = true;
  // A file system without nameless files: create_like makes the file at its
  // name as the night's own, mode 0600 ("create_like NAME"), then gives it
  // its owner and permissions ("give_owner NAME"), two calls.
  bool nameless_files = true;
  // A file system that numbers a new file with the lowest number a removed
  // one left free, as ext4 and most others do.
  bool reuses_indexes = false;
  // Called before each call, with its number: writers act here.
  std::function<void(int call)> before_call;
  int calls = 0;
  // The clock: seconds since 2026-12-25 00:00:00 at its first reading.
  std::int64_t clock_start = 4 * 3600 + 30 * 60;
  int clock_readings = 0;
  // A file system that keeps no birth time: every identity's stamp is 0.
  bool stamps = true;
  // What a sync puts on the disk.
  enum class Durability { kStrict, kOrdered };
  Durability durability = Durability::kStrict;
  // Every call so far, in order, with the names it acts on or the file its
  // handle holds ("rename KESTIV-NIGHTLY.TMP/KESTIV.BBS KESTIV.BBS",
  // "read ACTIVITY.LOG").
  std::vector<std::string> log;

  // Files and names.
  FilePtr put(const std::string& name, const std::string& data, FileKind kind = FileKind::kPlain);
  FilePtr file(const std::string& name) const;
  std::string data(const std::string& name) const;
  bool exists(const std::string& name) const { return names.count(name) != 0; }
  // Whether the night holds the file at the name under kestiv's lock.
  bool held_locked(const std::string& name) const;

  // A writer of the board: opens the log by its name, as the board's program
  // does (making it when it is missing), and holds that file; in Windows
  // mode, without leave to move it where `shares_delete` is false.
  int open_writer(const std::string& name, bool shares_delete = true);
  void append(int writer, const std::string& line);
  void close_writer(int writer);
  // A writer that opens, appends and closes at once.
  void append_line(const std::string& name, const std::string& line);

  // What a kill leaves: the process's handles and held directory go; the
  // files and names stay.
  void restart();
  // What a power cut leaves: every process's handles go, and the disk comes
  // back with the synced names and bytes, and what else `cut` says came
  // back of what was not synced.
  struct PowerCut {
    bool board_names = false;  // the board's current names came back
    bool other_names = false;  // every other directory's current names came back
    enum class Bytes {
      kSynced,
      kWritten,
      kTorn
    } bytes = Bytes::kSynced;  // kTorn: half of
                               // each unsynced append
    std::string words() const;
  };
  void power_cut(const PowerCut& cut);
  // Everything as it stands is on the disk (a board set up by hand).
  void sync_everything();

  std::string board = "/srv/bbs";
  std::string board_name() override { return board; }
  // A clock that moves a second at each reading, from clock_start.
  std::string local_date_time() override;
  bool renames_open_files() override { return !windows; }
  void wait_no_later_than(std::chrono::steady_clock::time_point) override {}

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
  struct Handle {
    FilePtr file;
    bool lock = false;
    bool writer = false;  // a writer of the board's, not the night's
    std::string name;     // the name it was opened by, for the log
  };

  // Counts the call; false (with `err`) where it is to fail, and throws
  // where the process is to end.
  bool enter(const std::string& what, std::string* err);
  // Whether the directory a name is in stands (the board always does).
  bool has_directory(const std::string& name) const;
  bool is_busy(const FilePtr& file) const;
  int new_handle(const FilePtr& file, bool lock, bool writer, const std::string& name = "");
  // The call's entry in the log: its word and the name of the handle's file.
  std::string on(const char* call, int handle) const;
  void name(const std::string& name, const FilePtr& file);
  void unname(const std::string& name);
  // A new file at the name, not yet on the disk.
  FilePtr make(const std::string& name, const std::string& data, FileKind kind);
  // Puts the current names of the directory (the board's for "") on the
  // disk.
  void sync_names(const std::string& directory);
  // Every directory's (a sync under the ordered rule).
  void sync_names_everywhere();
  // The names of the directory as they stand now (leaf to file).
  std::map<std::string, FilePtr> names_in(const std::string& directory) const;

  std::map<int, Handle> handles_;
  int next_handle_ = 3;
  std::uint64_t next_index_ = 100;
  std::uint64_t births_ = 0;
  // Every file made, by its number, while anything holds it.
  std::map<std::uint64_t, std::vector<std::weak_ptr<File>>> made_;
  std::map<std::string, FilePtr> synced_board_;  // the board's names on the disk
  // Directories a rename between two directories changed since their sync.
  std::set<std::string> moved_across_;
  void note_move(const std::string& from, const std::string& to);
  std::string held_directory_;
};
