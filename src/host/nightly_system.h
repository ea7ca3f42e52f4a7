#pragma once

// What the nightly wrapper asks of the operating system: the board's
// directory and lock, the identity it acts as, files by their names in the
// board, and running a program with a time limit.
//
// A call that fails returns false and sets `err` to the system's reason, in
// its own words ("Permission denied"); the caller adds what it was doing.
//
// Names are the board's own files, or "DIR/NAME" inside a directory that
// make_directory made in this process: that directory is held open, so a
// name swapped meanwhile changes nothing. No call follows a link at the name
// it acts on and no open waits: a rename moves the link itself, a removal
// removes the link, a file is read, written or given permissions only where a
// plain file stands at the name, and created only where nothing stands.

#include <cstdint>
#include <optional>
#include <string>

// Called first thing: a closed standard descriptor is given the null device
// (so that no file of the night ever becomes one), and a file size limit
// makes writes fail instead of ending the process (SIGXFSZ ignored).
void start_nightly_process();

// Makes `board` the current directory. On POSIX its path is walked one name
// at a time from the root (or from the current directory, for a relative
// path); a symbolic link is followed only where the superuser owns it, so a
// link that a user planted in the path stops the night. Every later call acts
// through the directory found, whatever its path names later.
bool enter_board(const std::string& board, std::string* err);

// The full name of the current directory, for messages.
std::string current_directory();

// On POSIX, the identity rules of a run of kestiv (host/posix_identity.h);
// elsewhere nothing. nullptr when the night may go on, else the refusal.
const char* take_board_owner_identity();

enum class BoardLock { kTaken, kHeldElsewhere, kFailed };
// Opens the board as the identity now in force and holds it locked for the
// life of the process, so that a second wrapper in the same board learns it
// is not alone. kFailed (with `err`) when the board cannot be opened.
BoardLock lock_board(std::string* err);

// Whether a bad night's line also goes, with its date and time, to a file in
// the board: where nobody mails a job's output (Windows).
extern const bool kNightlyLogInBoard;
// "YYYY-MM-DD HH:MM:SS", local time.
std::string local_date_time();

// What stands at a name itself.
enum class FileKind { kMissing, kPlain, kDirectory, kLink, kPipe, kSocket, kDevice, kOther };
FileKind file_kind(const std::string& name);
// The size of the plain file at the name; nothing when there is none.
std::optional<std::uint64_t> file_size(const std::string& name);

// Whether a rename may replace a file that another process holds open
// (POSIX); where it may not (Windows), rename_name waits a moment for the
// holder and then fails.
extern const bool kRenameReplacesOpenFiles;
// Renames, replacing whatever stands at `to` (a link itself, never its
// target); with `replace` false, fails when `to` exists.
bool rename_name(const std::string& from, const std::string& to, bool replace, std::string* err);
// True when nothing stands at the name afterwards.
bool remove_name(const std::string& name, std::string* err);
// Makes `to` a second name of the plain file `from` where the file system
// can, else a copy of it. Fails when `to` exists.
bool link_or_copy(const std::string& from, const std::string& to, std::string* err);
// Appends to the plain file at the name in one write, or creates it.
bool append_to_file(const std::string& name, const std::string& data, std::string* err);

// A private new directory, held open until remove_tree removes it.
bool make_directory(const std::string& name, std::string* err);
// Removes a directory and everything below it, or the link or file that
// stands at the name. True when nothing is left there.
bool remove_tree(const std::string& name, std::string* err);

// A plain file held open for reading, which keeps reading what is appended to
// it after its name is renamed or removed.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Opens the plain file at the name itself; anything else (a link, a pipe,
  // a device) is refused at once. With `lock`, under the lock kestiv takes on
  // a bulletin it writes, until close: a run of kestiv meanwhile meets a lock
  // violation, and one at work already makes this fail with `*held_elsewhere`
  // set.
  bool open(const std::string& name, bool lock, std::string* err, bool* held_elsewhere = nullptr);
  bool is_open() const;
  void close();
  std::uint64_t size() const;
  // Appends to `data` what the file holds from `offset` to its present end.
  bool read_from(std::uint64_t offset, std::string& data, std::string* err) const;
  // A new file `to` with what this file holds and its permission bits.
  // Fails when `to` exists.
  bool copy_to(const std::string& to, std::string* err) const;
  // Gives the plain file at `to` this file's permission bits (nothing on
  // Windows, where a file takes its directory's permissions).
  bool give_mode_to(const std::string& to, std::string* err) const;
  // A new empty file at `name` with this file's owner, group and permission
  // bits (on Windows, its directory's). Where the identity in force may not
  // give it that owner or group, the file is removed again, so that the
  // board's program makes its own. Fails when the name exists.
  bool create_like(const std::string& name, std::string* err) const;

 private:
  std::intptr_t handle_ = -1;
};

struct ProgramRun {
  bool started = false;     // false: the program could not be started
  std::string start_error;  // why, when it could not
  std::string path;         // the program file started, or the name given
  bool timed_out = false;   // ended by the wrapper after the time limit
  int status = 0;           // its exit status (128 + N for signal N)
  std::string output;       // all it wrote to its standard output
};

// kestiv's file name: kestiv, or kestiv.exe.
extern const char kKestivProgramFile[];
// The program of this name beside the running program, when there is one.
std::optional<std::string> program_beside_self(const std::string& name);
// A program name as given, made absolute when it names a file by a path
// relative to the current directory (so that it still holds after
// enter_board); a bare name stays as it is, for a PATH lookup.
std::string program_name_from_here(const std::string& name);
// An environment variable, when set and not empty.
std::optional<std::string> environment_value(const std::string& name);

// Runs `program`, never through a shell, in `directory` (one that
// make_directory made), holding nothing of the wrapper's: standard input
// from the null device, standard output captured, standard error through a
// pipe of its own passed on to the wrapper's, no other descriptor or handle,
// an environment of its own (a fixed PATH and the identity's HOME, USER and
// LOGNAME; on Windows the system's folders and the user's name and profile),
// and a session of its own with no terminal or console of the caller's. A
// program name without a directory part is looked up on PATH (its absolute
// entries only). A run still going after `timeout_ms` milliseconds is asked
// to end and, when it has not ended a few seconds later, killed, with every
// process it started.
ProgramRun run_program(const std::string& program, const std::string& directory,
                       std::int64_t timeout_ms);
