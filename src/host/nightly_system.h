#pragma once

// What the nightly wrapper asks of the operating system: the board's
// directory and lock, the identity it acts as, files by their names in the
// current directory, and running a program with a time limit.
//
// File calls never follow a link at the name they act on: a rename moves the
// link, a removal removes the link, a directory's removal takes a link out
// and leaves what it points to alone, and a file is created only where
// nothing stands. Reading (sizes, copies, second names) goes through a link,
// as any program of the board's user would.

#include <cstdint>
#include <optional>
#include <string>

// Makes `board` the current directory. False when it cannot be entered.
bool enter_board(const std::string& board);

// The full name of the current directory, for messages.
std::string current_directory();

// On POSIX, the identity rules of a run of kestiv (host/posix_identity.h);
// elsewhere nothing. nullptr when the night may go on, else the refusal.
const char* take_board_owner_identity();

// Holds the current directory for the life of the process, so that a second
// wrapper in the same board learns it is not alone. False when another
// process holds it.
bool lock_board();

// Whether a bad night's line also goes, with its date and time, to a file in
// the board: where nobody mails a job's output (Windows).
extern const bool kNightlyLogInBoard;
// "YYYY-MM-DD HH:MM:SS", local time.
std::string local_date_time();

// The size of the plain file at the name (through a link); nothing when it
// is missing or is not a plain file.
std::optional<std::uint64_t> file_size(const std::string& name);
// Whether a plain file stands at the name itself (a link is none).
bool is_plain_file(const std::string& name);
// Whether anything at all stands at the name (a link counts).
bool name_exists(const std::string& name);

// Whether a rename may replace a file that another process holds open
// (POSIX); where it may not (Windows), rename_name waits a moment for the
// holder and then fails.
extern const bool kRenameReplacesOpenFiles;
// Renames, replacing whatever stands at `to` (a link itself, never its
// target); with `replace` false, fails when `to` exists.
bool rename_name(const std::string& from, const std::string& to, bool replace = true);
bool remove_name(const std::string& name);
// Makes `to` a second name of the plain file `from` where the file system
// can, else (and for a link) a copy of it. Fails when `to` exists.
bool link_or_copy(const std::string& from, const std::string& to);
// A new file `to` with what `from` holds. Fails when `to` exists.
bool copy_file(const std::string& from, const std::string& to);
// Gives `to` the permission bits of the plain file `from` (nothing on
// Windows). False when `from` is no plain file or the bits cannot be set.
bool copy_permissions(const std::string& from, const std::string& to);
// A new empty file, with the permission bits of `like` when that is a plain
// file. False when the name exists.
bool create_empty_file(const std::string& name, const std::string& like);
// Appends to an existing plain file in one write, or creates it.
bool append_to_file(const std::string& name, const std::string& data);

// A private new directory.
bool make_directory(const std::string& name);
// Removes a directory and everything below it, or the link or file that
// stands at the name. True when nothing is left there.
bool remove_tree(const std::string& name);

// A file held open for reading from its start, which keeps reading what is
// appended to it after its name is renamed or removed.
class HeldFile {
 public:
  explicit HeldFile(const std::string& name);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool is_open() const;
  std::uint64_t size() const;
  // What the file holds from `offset` to its present end.
  std::string read_from(std::uint64_t offset) const;

 private:
  std::intptr_t handle_;
};

struct ProgramRun {
  bool started = false;    // false: the program could not be started
  bool timed_out = false;  // ended by the wrapper after the time limit
  int status = 0;          // its exit status (128 + N for signal N)
  std::string output;      // all it wrote to its standard output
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

// Runs `program` in the directory `directory` (relative to the current one)
// with standard input from the null device, standard output captured and
// standard error shared. A run still going after `timeout_seconds` is asked
// to end and, when it has not ended a few seconds later, killed, with every
// process it started. A program name without a directory part is looked up
// on PATH.
ProgramRun run_program(const std::string& program, const std::string& directory,
                       int timeout_seconds);
