#include "night_system/windows_night_system.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "contract/board_names.h"
#include "night_system/end_signals.h"
#include "night_system/nightly_process.h"
#include "night_system/windows_end_signals.h"
#include "night_system/windows_node_folder.h"

namespace {

// How long a file call waits out another program that holds the file open
// without sharing (the board writing its log, say).
constexpr int kBusyTries = 40;
constexpr DWORD kBusyPause = 50;  // milliseconds
// How long putting a bulletin in place waits out a caller who views it.
constexpr int kBulletinTries = 600;
// How long the output's readers may go on after the run has ended.
constexpr DWORD kReaderGrace = 5000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens the name itself, whatever it is: a link is not followed and a
// directory opens too, so that what stands there can be asked and refused.
constexpr DWORD kNameItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
// A refusal of the wrapper's own, never waited out as a busy file is.
constexpr DWORD kRefused = ERROR_INVALID_FUNCTION;

// The system's words for an error code, without the line end and full stop
// that it puts after them. The place some leave for a file's name ("%1 is
// not a valid Win32 application") says "the file".
std::string system_reason(DWORD error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(error);
  std::string reason(text, length);
  for (std::size_t at; (at = reason.find("%1")) != std::string::npos;) {
    reason.replace(at, 2, "the file");
  }
  return reason;
}

// Sets `err` to the reason and leaves the code as the last error, so that a
// caller may still tell a busy file from any other failure.
bool fail(std::string* err, DWORD error) {
  *err = system_reason(error);
  SetLastError(error);
  return false;
}

bool fail(std::string* err, const std::string& why) {
  *err = why;
  SetLastError(kRefused);
  return false;
}

bool fail_last(std::string* err) {
  return fail(err, GetLastError());
}

bool busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs a file call again for a moment while another program holds the file.
// The night's deadline, past which nobody is waited out.
std::chrono::steady_clock::time_point night_deadline = std::chrono::steady_clock::time_point::max();

template <typename Call>
bool patiently(Call call, int tries = kBusyTries) {
  for (int attempt = 1;; ++attempt) {
    if (call()) return true;
    if (attempt == tries || !busy(GetLastError())) return false;
    if (std::chrono::steady_clock::now() >= night_deadline) return false;
    Sleep(kBusyPause);
  }
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string full_name(const std::string& name) {
  char full[MAX_PATH * 4];
  DWORD length = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return name;
  return std::string(full, length);
}

bool has_directory_part(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

// A name opened only to be asked what it is: no read or write access, so no
// holder's sharing stands in the way.
HANDLE open_to_ask(const std::string& name) {
  return CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     kNameItself, nullptr);
}

FileKind kind_of(HANDLE file) {
  switch (GetFileType(file)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      return FileKind::kPipe;
    case FILE_TYPE_CHAR:
      return FileKind::kDevice;
    default:
      return FileKind::kOther;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FileKind::kOther;
  // Any reparse point counts as a link: a symbolic link, a junction, a mount.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::kLink;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  return FileKind::kPlain;
}

// Opens the folder at the name itself to hold it: without leave to delete,
// so that nobody renames it or puts another in its place while it is held;
// what is inside may still be made, renamed and removed.
HANDLE hold_folder(const std::string& name) {
  return CreateFileA(name.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, kNameItself, nullptr);
}

// Whether the name's own attributes say a reparse point stands there. Wine
// says so of a link of the file system beneath it, which opening the name
// itself goes through.
bool name_is_link(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens the plain file at the name itself; anything else is closed again and
// refused.
HANDLE open_plain(const std::string& name, DWORD access, DWORD share, DWORD creation,
                  std::string* err) {
  HANDLE file = CreateFileA(name.c_str(), access, share, nullptr, creation,
                            FILE_ATTRIBUTE_NORMAL | kNameItself, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fail_last(err);
    return file;
  }
  if (kind_of(file) != FileKind::kPlain) {
    CloseHandle(file);
    fail(err, "it is not a plain file");
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool write_all(HANDLE file, const char* data, std::size_t size, std::string* err) {
  while (size > 0) {
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, data, part, &written, nullptr)) return fail_last(err);
    if (written == 0) return fail(err, ERROR_WRITE_FAULT);  // would never end
    data += written;
    size -= written;
  }
  return true;
}

// Reads at `offset` without moving the handle's own position; `got` is 0 at
// the end.
bool read_at(HANDLE file, std::uint64_t offset, char* buffer, DWORD size, DWORD& got,
             std::string* err) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  if (ReadFile(file, buffer, size, &got, &where)) return true;
  if (GetLastError() == ERROR_HANDLE_EOF) return true;
  return fail_last(err);
}

bool remove_name(const std::string& name, std::string* err) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return is_missing(GetLastError()) || fail_last(err);
  }
  // A junction or a directory link goes as a directory does; what it points
  // to stays.
  bool directory_link =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (patiently([&] {
        return (directory_link ? RemoveDirectoryA(name.c_str()) : DeleteFileA(name.c_str())) != 0;
      })) {
    return true;
  }
  return is_missing(GetLastError()) || fail_last(err);
}

// Removes a directory's contents and the directory; a link inside goes as a
// name, and what it points to stays.
bool remove_directory_tree(const std::string& name, std::string* err) {
  bool all = true;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((name + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string child = entry.cFileName;
      if (child == "." || child == "..") continue;
      std::string path = name + "\\" + child;
      bool is_tree = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      all = (is_tree ? remove_directory_tree(path, err) : remove_name(path, err)) && all;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  if (!all) return false;  // with the reason of what stayed inside
  return patiently([&] { return RemoveDirectoryA(name.c_str()) != 0; }) ||
         is_missing(GetLastError()) || fail_last(err);
}

// Reads a pipe to its end, keeping what comes or passing it on as it comes.
struct Reader {
  HANDLE pipe;
  bool keep;
  HANDLE pass_on;  // nullptr: dropped, when not kept
  std::string kept;
};

DWORD WINAPI read_pipe(void* context) {
  auto* reader = static_cast<Reader*>(context);
  char buffer[4096];
  DWORD got = 0;
  std::string ignored;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (reader->keep) reader->kept.append(buffer, got);
    if (reader->pass_on) write_all(reader->pass_on, buffer, got, &ignored);
  }
  return 0;
}

HANDLE start_reader(Reader& reader) {
  return CreateThread(nullptr, 0, read_pipe, &reader, 0, nullptr);
}

// Waits for a reader to see its pipe's end; one that a process outside the
// run still keeps open is given up after a moment.
void finish_reader(HANDLE thread) {
  if (!thread) return;
  if (WaitForSingleObject(thread, kReaderGrace) == WAIT_TIMEOUT) {
    CancelSynchronousIo(thread);
    WaitForSingleObject(thread, INFINITE);
  }
  CloseHandle(thread);
}

// A job that ends every process of the run when it is closed or ended. No
// process in it may leave it (no breakaway limit is given), and only the
// wrapper holds its handle, which the system closes however the wrapper
// ends: killed, the wrapper takes the run with it.
HANDLE new_job() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

bool is_absolute(const std::string& directory) {
  bool drive =
      directory.size() >= 3 && directory[1] == ':' && (directory[2] == '\\' || directory[2] == '/');
  return drive || directory.starts_with("\\\\") || directory.starts_with("//");
}

// Where a program name is found: a name with a directory part as it is;
// a bare one in the absolute folders of the wrapper's PATH, never in a
// relative one (the board, where the run's user chooses the names).
std::optional<std::string> on_path(const std::string& name) {
  if (has_directory_part(name)) return name;
  std::string path = environment_value("PATH").value_or("");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find(';', start), path.size());
    std::string directory = path.substr(start, end - start);
    start = end + 1;
    if (!is_absolute(directory)) continue;
    char found[MAX_PATH * 4];
    DWORD size = SearchPathA(directory.c_str(), name.c_str(), ".exe", sizeof found, found, nullptr);
    if (size == 0 || size >= sizeof found) continue;
    if (!(GetFileAttributesA(found) & FILE_ATTRIBUTE_DIRECTORY)) return std::string(found, size);
  }
  return std::nullopt;
}

std::string system_folder(UINT(WINAPI* folder)(LPSTR, UINT)) {
  char name[MAX_PATH * 4];
  UINT length = folder(name, sizeof name);
  if (length == 0 || length >= sizeof name) return "";
  return std::string(name, length);
}

std::string upper_name(const std::string& variable) {
  std::string name = variable.substr(0, variable.find('='));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The run's whole environment block: the system's folders and the user's
// name and profile as the wrapper has them, and a PATH of the system's
// folders only; sorted by name regardless of case, as the system keeps one.
std::string run_environment_block() {
  std::vector<std::string> variables = {"PATH=" + system_folder(GetSystemDirectoryA) + ";" +
                                        system_folder(GetWindowsDirectoryA)};
  for (const char* name : {"SystemRoot", "windir", "SystemDrive", "USERNAME", "USERPROFILE"}) {
    if (auto value = environment_value(name)) variables.push_back(std::string(name) + "=" + *value);
  }
  std::sort(variables.begin(), variables.end(), [](const std::string& a, const std::string& b) {
    return upper_name(a) < upper_name(b);
  });
  std::string block;
  for (const std::string& variable : variables) block += variable + '\0';
  return block + '\0';
}

// A handle closed when it goes; none for a failed open.
class Owned {
 public:
  explicit Owned(HANDLE handle = nullptr)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Owned() { close(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* put() { return &handle_; }
  void close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// A pipe whose write end only the run may inherit.
bool run_pipe(Owned& read_end, Owned& write_end) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  if (!CreatePipe(read_end.put(), write_end.put(), &inherited, 0)) return false;
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  return true;
}

// The wrapper's standard error, where it has one that names something.
HANDLE own_error_output() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return handle;
}

// The list of the only handles a run inherits, for its start: the system
// passes the run no other inheritable handle of the wrapper's, whoever made
// it inheritable (a careless caller's, say). Without it there is no run.
class InheritOnly {
 public:
  InheritOnly(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// What stands at the name; false, with the system's reason, when it could
// not be asked.
bool status_at(const std::string& name, FileStatus& status, std::string* err) {
  status = {};
  HANDLE file = open_to_ask(name);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (is_missing(error)) return true;
    // Held by a program that shares nothing (a spreadsheet with the history
    // open, say): the directory's listing still tells what it is and its
    // size, though not its identity, which the night asks of logs and
    // bulletins alone.
    WIN32_FIND_DATAA found;
    HANDLE listing = busy(error) ? FindFirstFileA(name.c_str(), &found) : INVALID_HANDLE_VALUE;
    if (listing != INVALID_HANDLE_VALUE) {
      FindClose(listing);
      DWORD kept = found.dwFileAttributes;
      status.kind = (kept & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::kLink
                    : (kept & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::kDirectory
                                                          : FileKind::kPlain;
      if (status.kind == FileKind::kPlain) {
        status.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      }
      return true;
    }
    // Not to be opened even to be asked: the name's attributes still tell a
    // link or a directory.
    DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(err, error);
    status.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::kLink
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::kDirectory
                                                              : FileKind::kOther;
    return true;
  }
  status.kind = kind_of(file);
  BY_HANDLE_FILE_INFORMATION info;
  bool asked = status.kind != FileKind::kPlain || GetFileInformationByHandle(file, &info);
  if (!asked) {
    fail_last(err);
    CloseHandle(file);
    return false;
  }
  if (status.kind == FileKind::kPlain) {
    // The file index carries a use count of its own; the volume's serial
    // stays from one start to the next.
    status.id = {(static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                 info.dwVolumeSerialNumber};
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  CloseHandle(file);
  return true;
}

// Whether callers may be viewing the file at the name: a display file of
// the board, whose viewer is waited out longer than another holder.
bool is_display_file(const std::string& name) {
  std::string leaf = name.substr(name.find_last_of("\\/") + 1);
  return leaf == kPlainBulletinName || leaf == kColourBulletinName || leaf == "KESTREND.BBS" ||
         leaf == "KESTREND.SCR";
}

bool move_name(const std::string& from, const std::string& to, bool replace, int tries,
               std::string* err) {
  DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  return patiently([&] { return MoveFileExA(from.c_str(), to.c_str(), flags) != 0; }, tries) ||
         fail_last(err);
}

}  // namespace

WindowsNightSystem::~WindowsNightSystem() {
  for (HANDLE handle : handles_) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
  for (auto& [name, folder] : nodes_) CloseHandle(folder);
}

bool WindowsNightSystem::in_held_folder(const std::string& name, std::string* err) {
  // Names use '/'; no other part of a path, drive or stream is the board's.
  if (name.find_first_of("\\:") != std::string::npos) return fail(err, ERROR_INVALID_NAME);
  std::size_t slash = name.find('/');
  if (slash == std::string::npos) return true;
  if (name.find('/', slash + 1) != std::string::npos) return fail(err, ERROR_PATH_NOT_FOUND);
  std::string folder = name.substr(0, slash);
  if (nodes_.count(folder)) return true;
  if (held_ != INVALID_HANDLE_VALUE) return folder == held_name_ || fail(err, ERROR_PATH_NOT_FOUND);
  // One that an earlier night left: held from now on, as if made here.
  HANDLE held = hold_folder(folder);
  if (held == INVALID_HANDLE_VALUE) return fail_last(err);
  FileKind kind = kind_of(held);
  if (kind == FileKind::kDirectory && !name_is_link(folder)) {
    held_ = held;
    held_name_ = folder;
    return true;
  }
  CloseHandle(held);
  if (kind == FileKind::kPlain) return fail(err, ERROR_PATH_NOT_FOUND);  // as Windows says
  return fail(err, folder + " is not a folder of the board's own");
}

bool WindowsNightSystem::enter_board(const std::string& board, std::string* err) {
  return SetCurrentDirectoryA(board.c_str()) || fail_last(err);
}

BoardLock WindowsNightSystem::lock_board(std::string* err) {
  // A named mutex of the board's full name, in the global namespace so that
  // a task in another session sees it too. A mutex its holder left without
  // releasing (the process died) is taken over.
  std::string name = board_name();
  for (char& c : name) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  HANDLE mutex = CreateMutexA(nullptr, FALSE, ("Global\\kestiv-nightly " + name).c_str());
  if (!mutex) mutex = CreateMutexA(nullptr, FALSE, ("kestiv-nightly " + name).c_str());
  if (!mutex) return fail_last(err), BoardLock::kFailed;
  // Held until the process ends.
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return BoardLock::kTaken;
    case WAIT_TIMEOUT:
      return BoardLock::kHeldElsewhere;
    default:
      return fail_last(err), BoardLock::kFailed;
  }
}

std::string WindowsNightSystem::board_name() {
  char name[MAX_PATH * 4];
  DWORD length = GetCurrentDirectoryA(sizeof name, name);
  if (length == 0 || length >= sizeof name) return ".";
  return std::string(name, length);
}

std::string WindowsNightSystem::local_date_time() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

void WindowsNightSystem::wait_no_later_than(std::chrono::steady_clock::time_point deadline) {
  night_deadline = deadline;
}

bool WindowsNightSystem::file_status(const std::string& name, FileStatus& status,
                                     std::string* err) {
  status = {};
  // A name in a folder that is not there is not there either.
  if (!in_held_folder(name, err)) return is_missing(GetLastError());
  return status_at(name, status, err);
}

bool WindowsNightSystem::rename(const std::string& from, const std::string& to, bool replace,
                                std::string* err) {
  // A caller who views a bulletin is waited out a while.
  if (!in_held_folder(from, err) || !in_held_folder(to, err)) return false;
  bool viewed = is_display_file(from) || is_display_file(to);
  return move_name(from, to, replace, viewed ? kBulletinTries : kBusyTries, err);
}

Outcome WindowsNightSystem::exchange(const std::string&, const std::string&, std::string*) {
  return Outcome::kUnsupported;  // no exchange of names on Windows
}

bool WindowsNightSystem::remove(const std::string& name, std::string* err) {
  return in_held_folder(name, err) && remove_name(name, err);
}

Outcome WindowsNightSystem::link(const std::string&, const std::string&, std::string*) {
  // Always a copy: a second name could not be removed again while the
  // board's program holds the file open without sharing its deletion, as a
  // program that keeps its log open does, and the staging directory would
  // stay behind.
  return Outcome::kUnsupported;
}

bool WindowsNightSystem::make_directory(const std::string& name, std::string* err) {
  if (held_ != INVALID_HANDLE_VALUE) return fail(err, ERROR_BUSY);
  if (!in_held_folder(name, err)) return false;
  if (!CreateDirectoryA(name.c_str(), nullptr)) return fail_last(err);
  HANDLE directory = hold_folder(name);
  if (directory == INVALID_HANDLE_VALUE) return fail_last(err);
  if (kind_of(directory) != FileKind::kDirectory) {
    CloseHandle(directory);
    return fail(err, ERROR_ALREADY_EXISTS);  // whatever stands there now is not ours
  }
  held_ = directory;
  held_name_ = name;
  return true;
}

bool WindowsNightSystem::remove_tree(const std::string& name, std::string* err) {
  if (held_ != INVALID_HANDLE_VALUE && name == held_name_) {
    CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
  }
  if (!in_held_folder(name, err)) return false;
  FileStatus status;
  if (!status_at(name, status, err)) return false;
  if (status.kind == FileKind::kMissing) return true;
  if (status.kind != FileKind::kDirectory) return remove_name(name, err);
  return remove_directory_tree(name, err);
}

bool WindowsNightSystem::hold_node(const std::string& name, std::string* err) {
  if (nodes_.count(name)) return true;
  if (name.empty() || name == "." || name == ".." || has_directory_part(name)) {
    return fail(err, ERROR_INVALID_NAME);
  }
  // No owner is asked, unlike on POSIX: the night runs as its task's
  // account with no change of identity, as it enters the board, and the
  // folder's permissions decide what that account may do in it, as they do
  // for the board's own files.
  WindowsNodeSeen seen;
  HANDLE folder = hold_folder(name);
  BY_HANDLE_FILE_INFORMATION info;
  if (folder == INVALID_HANDLE_VALUE) {
    seen.open_error = static_cast<int>(GetLastError());
  } else {
    // A device (NUL, COM1) has no attributes to ask.
    seen.disk = GetFileType(folder) == FILE_TYPE_DISK;
    if (seen.disk && !GetFileInformationByHandle(folder, &info)) {
      seen.open_error = static_cast<int>(GetLastError());
    } else if (seen.disk) {
      seen.attributes = info.dwFileAttributes;
    }
  }
  if (seen.open_error != 0) seen.reason = system_reason(static_cast<DWORD>(seen.open_error));
  // Asked once the folder is held, when the name can no longer change.
  seen.name_attributes = GetFileAttributesA(name.c_str());
  std::string refusal = windows_node_refusal(seen);
  if (!refusal.empty()) {
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    return fail(err, refusal);
  }
  nodes_[name] = folder;
  return true;
}

bool WindowsNightSystem::sync_directory(const std::string&, std::string*) {
  return true;  // the file system keeps a directory's names itself, a node's too
}

HANDLE WindowsNightSystem::handle_of(int handle) const {
  if (handle < 0 || handle >= static_cast<int>(handles_.size())) return INVALID_HANDLE_VALUE;
  return handles_[handle];
}

int WindowsNightSystem::keep(HANDLE file) {
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i] == INVALID_HANDLE_VALUE) {
      handles_[i] = file;
      return static_cast<int>(i);
    }
  }
  handles_.push_back(file);
  return static_cast<int>(handles_.size() - 1);
}

bool WindowsNightSystem::open(const std::string& name, bool lock, int& handle, std::string* err,
                              bool* held_elsewhere) {
  // The lock is a sharing that lets nobody write: kestiv opens a bulletin to
  // update it with read and write access, sharing only reading, so the two
  // keep each other out. The name may still be renamed or removed.
  DWORD share = lock ? FILE_SHARE_READ | FILE_SHARE_DELETE : kShareAll;
  if (!in_held_folder(name, err)) {
    if (held_elsewhere) *held_elsewhere = false;
    return false;
  }
  HANDLE file = open_plain(name, GENERIC_READ, share, OPEN_EXISTING, err);
  if (file == INVALID_HANDLE_VALUE) {
    if (held_elsewhere) *held_elsewhere = lock && GetLastError() == ERROR_SHARING_VIOLATION;
    return false;
  }
  handle = keep(file);
  return true;
}

bool WindowsNightSystem::create(const std::string& name, int& handle, std::string* err) {
  if (!in_held_folder(name, err)) return false;
  HANDLE file = open_plain(name, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW, err);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle = keep(file);
  return true;
}

bool WindowsNightSystem::open_for_append(const std::string& name, int& handle, std::string* err) {
  // Shared as a reader of the history would want: it may read and even
  // write along, and the file may still be renamed.
  if (!in_held_folder(name, err)) return false;
  HANDLE file = HANDLE(INVALID_HANDLE_VALUE);
  bool opened = patiently([&] {
    file = open_plain(name, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, err);
    return file != INVALID_HANDLE_VALUE;
  });
  if (!opened) return false;
  handle = keep(file);
  return true;
}

bool WindowsNightSystem::truncate(int handle, std::uint64_t size, std::string* err) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  HANDLE file = handle_of(handle);
  return (SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file)) || fail_last(err);
}

bool WindowsNightSystem::close(int handle, std::string* err) {
  HANDLE file = handle_of(handle);
  if (file == INVALID_HANDLE_VALUE) return fail(err, ERROR_INVALID_HANDLE);
  handles_[handle] = INVALID_HANDLE_VALUE;
  return CloseHandle(file) || fail_last(err);
}

bool WindowsNightSystem::size(int handle, std::uint64_t& size, std::string* err) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle_of(handle), &length)) return fail_last(err);
  size = static_cast<std::uint64_t>(length.QuadPart);
  return true;
}

bool WindowsNightSystem::read(int handle, std::uint64_t offset, std::uint64_t most,
                              std::string& data, std::string* err) {
  char buffer[65536];
  while (most > 0) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(most, sizeof buffer));
    if (!read_at(handle_of(handle), offset, buffer, want, got, err)) return false;
    if (got == 0) return true;
    data.append(buffer, got);
    offset += got;
    most -= got;
  }
  return true;
}

bool WindowsNightSystem::copy(int from, std::uint64_t offset, std::uint64_t most, int to,
                              std::string* err) {
  char buffer[65536];
  while (most > 0) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(most, sizeof buffer));
    if (!read_at(handle_of(from), offset, buffer, want, got, err)) return false;
    if (got == 0) return fail(err, "the file is shorter than it was");
    if (!write_all(handle_of(to), buffer, got, err)) return false;
    offset += got;
    most -= got;
  }
  return true;
}

bool WindowsNightSystem::write(int handle, std::string_view data, std::string* err) {
  // Every write goes to the file's end, as on a file opened for appending.
  LARGE_INTEGER none{};
  HANDLE file = handle_of(handle);
  if (!SetFilePointerEx(file, none, nullptr, FILE_END)) return fail_last(err);
  return write_all(file, data.data(), data.size(), err);
}

bool WindowsNightSystem::sync(int handle, std::string* err) {
  return FlushFileBuffers(handle_of(handle)) || fail_last(err);
}

bool WindowsNightSystem::sync_file(const std::string& name, std::string* err) {
  // Only a handle that may write puts a file's data on the disk.
  if (!in_held_folder(name, err)) return false;
  HANDLE file = open_plain(name, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, err);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool synced = FlushFileBuffers(file) || fail_last(err);
  CloseHandle(file);
  return synced;
}

bool WindowsNightSystem::give_mode(int, const std::string&, std::string*) {
  return true;  // a new file takes its directory's permissions
}

bool WindowsNightSystem::create_like(int, const std::string& name, std::string* err) {
  if (!in_held_folder(name, err)) return false;
  HANDLE file = open_plain(name, GENERIC_WRITE, kShareAll, CREATE_NEW, err);
  if (file == INVALID_HANDLE_VALUE) return false;
  return CloseHandle(file) || fail_last(err);
}

ProgramRun WindowsNightSystem::run(const std::string& program, const std::string& directory,
                                   std::int64_t timeout_ms) {
  ProgramRun run;
  run.path = program;
  if (int asked = signal_received()) {
    run.ended_by_signal = asked;
    run.start_error = "the wrapper was asked to end (" + signal_name(asked) + ")";
    return run;
  }
  auto found = on_path(program);
  if (!found) {
    run.start_error = system_reason(ERROR_FILE_NOT_FOUND);
    return run;
  }
  run.path = *found;

  Owned output_read, output_write, errors_read, errors_write;
  if (!run_pipe(output_read, output_write) || !run_pipe(errors_read, errors_write)) {
    run.start_error = system_reason(GetLastError());
    return run;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  Owned null_input(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr));
  std::vector<HANDLE> standard = {output_write.get(), errors_write.get()};
  if (null_input.get()) standard.push_back(null_input.get());
  InheritOnly only(standard.data(), standard.size());
  if (!only.list()) {
    run.start_error = system_reason(GetLastError());
    return run;
  }

  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = output_write.get();
  startup.StartupInfo.hStdError = errors_write.get();
  startup.lpAttributeList = only.list();
  // No console at all: neither the caller's, which kestiv would draw its
  // screens on, nor one of its own.
  DWORD flags = CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT;
  std::string command = "\"" + run.path + "\"";
  std::string where = full_name(directory);
  std::string environment = run_environment_block();
  Owned job(new_job());
  PROCESS_INFORMATION process{};
  bool started = CreateProcessA(run.path.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                environment.data(), where.c_str(), &startup.StartupInfo, &process);
  DWORD start_error = GetLastError();
  // The run has its own: the readers meet the pipes' ends when it is done.
  output_write.close();
  errors_write.close();
  null_input.close();
  if (!started) {
    run.start_error = system_reason(start_error);
    return run;
  }
  Owned running(process.hProcess);
  // A run outside the job could outlive the night: it is not started.
  if (!job.get() || !AssignProcessToJobObject(job.get(), running.get())) {
    run.start_error = system_reason(GetLastError());
    TerminateProcess(running.get(), 1);
    CloseHandle(process.hThread);
    return run;
  }
  Reader output{output_read.get(), true, nullptr, {}};
  Reader errors{errors_read.get(), false, own_error_output(), {}};
  HANDLE output_thread = start_reader(output);
  HANDLE errors_thread = start_reader(errors);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  // A program without a console has no request to end that it must heed: at
  // the time limit the run and everything it started are ended at once.
  DWORD limit = static_cast<DWORD>(std::clamp<std::int64_t>(timeout_ms, 0, INFINITE - 1));
  HANDLE ends[] = {running.get(), end_request_event()};
  DWORD waited = WaitForMultipleObjects(ends[1] ? 2 : 1, ends, FALSE, limit);
  if (waited == WAIT_TIMEOUT || waited == WAIT_OBJECT_0 + 1) {
    run.timed_out = waited == WAIT_TIMEOUT;
    if (waited != WAIT_TIMEOUT) run.ended_by_signal = signal_received();
    if (job.get()) TerminateJobObject(job.get(), 1);
    TerminateProcess(running.get(), 1);
    waited = WaitForSingleObject(running.get(), INFINITE);
  }
  DWORD status = 1;
  // A run whose end or status cannot be learned is no good run.
  if (waited == WAIT_FAILED || !GetExitCodeProcess(running.get(), &status)) {
    fail_last(&run.wait_error);
  }
  job.close();  // ends whatever the run left behind
  finish_reader(output_thread);
  finish_reader(errors_thread);
  run.started = true;
  run.status = static_cast<int>(status);
  run.output = std::move(output.kept);
  return run;
}
