#pragma once

// What one night of the board asks of the system, once the board is entered
// and locked: files by their names in the board, files held open, and the
// run of kestiv. The real systems (night_system/system_night.h) act on the
// board's directory; tests use one that keeps the board in memory.
//
// Every call can fail. A call that fails returns false and sets `err` to the
// system's reason, in its own words ("Permission denied"); the caller adds
// what it was doing. An answer and an error are never the same value: a
// name where nothing stands is an answer of file_status (kMissing), and a
// status the system could not give is an error.
//
// Names are the board's own files, or "DIR/NAME" inside one directory of the
// board: the one make_directory made, or the one an earlier night left, or a
// node that hold_node holds. That directory is held open from its first use,
// so a name swapped meanwhile changes nothing. No call follows a link at the name it acts on
// and no open waits: a rename moves the link itself, a removal removes the
// link, a file is opened only where a plain file stands at the name, and
// created only where nothing stands.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// What stands at a name itself.
enum class FileKind { kMissing, kPlain, kDirectory, kLink, kPipe, kSocket, kDevice, kOther };

// A file's identity: the same under any of its names, for as long as it
// exists, and from one start of the machine to the next. `index` is the
// file's number in its file system; `stamp` tells apart two files that had
// that number at different times where the system keeps something that
// does (the file's birth time on POSIX, the volume's serial on Windows,
// whose file numbers carry a use count of their own); 0 where it keeps
// nothing. All the night's files are in one directory, so the device that
// holds them, which the same disk may change from one start to the next,
// is no part of it.
struct FileId {
  std::uint64_t index = 0;
  std::uint64_t stamp = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Whether two identities are the same file's: a stamp that one side lacks
// (an identity recorded before stamps were kept) is not held against it.
inline bool same_file(const FileId& a, const FileId& b) {
  return a.index == b.index && (a.stamp == 0 || b.stamp == 0 || a.stamp == b.stamp);
}

// What stands at a name itself: for a plain file, its identity and size too.
struct FileStatus {
  FileKind kind = FileKind::kMissing;
  FileId id;
  std::uint64_t size = 0;
};

// What a call that a platform or file system may not have did.
enum class Outcome { kDone, kUnsupported, kFailed };

// What locking the board found (the real systems' lock_board).
enum class BoardLock { kTaken, kHeldElsewhere, kFailed };

struct ProgramRun {
  bool started = false;     // false: the program could not be started
  std::string start_error;  // why, when it could not
  std::string path;         // the program file started, or the name given
  bool timed_out = false;   // ended after the time limit
  int status = 0;           // its exit status (128 + N for signal N)
  int signal = 0;           // the signal that ended it, where one did (POSIX)
  std::string wait_error;   // why its end could not be learned, when it could not
  std::string output;       // all it wrote to its standard output
  // The request to end that ended the run (night_system/end_signals.h),
  // 0 when none did. A request that came before the run keeps it from
  // starting (started false, with this set).
  int ended_by_signal = 0;
};

class NightSystem {
 public:
  virtual ~NightSystem() = default;

  // The board's full name, for messages.
  virtual std::string board_name() = 0;
  // "YYYY-MM-DD HH:MM:SS", local time.
  virtual std::string local_date_time() = 0;
  // Whether a rename may replace or move a file that another process holds
  // open (POSIX). Where it may not (Windows), a rename waits a while for the
  // holder and then fails.
  virtual bool renames_open_files() = 0;
  // The moment by which the night must be done (--timeout): a call that
  // waits for another program's holder (Windows) waits no longer than that,
  // and then fails as it would at the end of its own wait.
  virtual void wait_no_later_than(std::chrono::steady_clock::time_point deadline) = 0;

  // Names.
  // What stands at the name (kMissing where nothing does, or where the
  // directory it is in is not there). False only when the system could not
  // say.
  virtual bool file_status(const std::string& name, FileStatus& status, std::string* err) = 0;
  // With `replace` false, fails when `to` exists.
  virtual bool rename(const std::string& from, const std::string& to, bool replace,
                      std::string* err) = 0;
  // Each of the two names takes what the other held, at once.
  // kUnsupported, with nothing changed, where the system or its file system
  // cannot (nightly/file_steps.h then does it by three renames).
  virtual Outcome exchange(const std::string& a, const std::string& b, std::string* err) = 0;
  // True when nothing stands at the name afterwards.
  virtual bool remove(const std::string& name, std::string* err) = 0;
  // Makes `to` a second name of the plain file `from`, the name itself
  // (never what a link there points to). Fails when `to` exists.
  // kUnsupported, with nothing changed, where the file system has no second
  // names for it, or the platform would not remove one again while another
  // program holds the file (Windows): nightly/file_steps.h then copies.
  virtual Outcome link(const std::string& from, const std::string& to, std::string* err) = 0;
  // A private new directory, held open until remove_tree removes it.
  virtual bool make_directory(const std::string& name, std::string* err) = 0;
  // Removes a directory and everything below it, or the link or file that
  // stands at the name. True when nothing is left there.
  virtual bool remove_tree(const std::string& name, std::string* err) = 0;
  // Holds the board's directory `name` open as one of the board's nodes,
  // so that "NAME/FILE" acts inside it from then on, whatever stands at
  // the name later; one held already stays as it is. False, with why
  // (in words that follow the node's name: "is missing", "is not a
  // directory"), where no directory stands at the name, where a link stands
  // there that the rule of the board's path does not follow (only the
  // superuser's links and those of the user who started the night), or
  // where the directory belongs to another user than the board does.
  virtual bool hold_node(const std::string& name, std::string* err) = 0;
  // Puts the names in a directory ("" for the board) on the disk.
  virtual bool sync_directory(const std::string& name, std::string* err) = 0;

  // Files held open, by handle. open refuses anything but a plain file at
  // once. With `lock`, the file is held under the lock kestiv takes on a
  // bulletin it writes, until it is closed: a run of kestiv meanwhile meets
  // a lock violation, and one at work already makes the open fail with
  // `held_elsewhere` set. A held file keeps reading what is appended to it
  // after its name is renamed or removed.
  virtual bool open(const std::string& name, bool lock, int& handle, std::string* err,
                    bool* held_elsewhere = nullptr) = 0;
  // A new private file at the name, for writing. Fails when the name exists.
  virtual bool create(const std::string& name, int& handle, std::string* err) = 0;
  // The plain file at the name, for reading and appending: every write goes
  // to its end.
  virtual bool open_for_append(const std::string& name, int& handle, std::string* err) = 0;
  // Cuts a file opened for appending back to `size` bytes.
  virtual bool truncate(int handle, std::uint64_t size, std::string* err) = 0;
  // A close can fail (a write the system kept back could not be made); the
  // handle is gone either way.
  virtual bool close(int handle, std::string* err) = 0;
  virtual bool size(int handle, std::uint64_t& size, std::string* err) = 0;
  // Appends to `data` what the file holds from `offset`, `size` bytes at
  // the most (fewer at its end).
  virtual bool read(int handle, std::uint64_t offset, std::uint64_t size, std::string& data,
                    std::string* err) = 0;
  // Appends `size` bytes of `from`, from `offset` on, to `to`.
  virtual bool copy(int from, std::uint64_t offset, std::uint64_t size, int to,
                    std::string* err) = 0;
  virtual bool write(int handle, std::string_view data, std::string* err) = 0;
  // Puts what was written on the disk: through a handle the night created,
  // or the plain file at a name.
  virtual bool sync(int handle, std::string* err) = 0;
  virtual bool sync_file(const std::string& name, std::string* err) = 0;
  // Gives the plain file at `to` the permission bits of `model` (nothing on
  // Windows, where a file takes its directory's permissions).
  virtual bool give_mode(int model, const std::string& to, std::string* err) = 0;
  // A new empty file at `name` with the owner, group and permission bits of
  // `model` (on Windows, its directory's). Where the identity in force may
  // not give it that owner or group, it is not made, so that the board's
  // program makes its own. Fails when the name exists.
  virtual bool create_like(int model, const std::string& name, std::string* err) = 0;

  // Runs `program`, never through a shell, in `directory` (one that
  // make_directory made), holding nothing of the wrapper's: standard input
  // from the null device, standard output captured, standard error through
  // a pipe of its own passed on to the wrapper's, no other descriptor or
  // handle, an environment of its own (a fixed PATH and the identity's
  // HOME, USER and LOGNAME; on Windows the system's folders and the user's
  // name and profile), and a session of its own with no terminal or console
  // of the caller's. A program name without a directory part is looked up on
  // PATH (its absolute entries only); when none is there, the reason is
  // one that a file which could not be reached gave, if any did. A run still
  // going after `timeout_ms` milliseconds, or when the wrapper is asked to
  // end, is asked to end and, when it has not ended a few seconds later,
  // killed. Whatever it started, even in a session of its own, is killed
  // once it has ended: its end is the run's, whatever it left holding its
  // output. Nothing of the run outlives the wrapper, however the wrapper
  // ends. On POSIX the run's umask is 022.
  virtual ProgramRun run(const std::string& program, const std::string& directory,
                         std::int64_t timeout_ms) = 0;
};
