#include <windows.h>

#include <cstdio>
#include <string>

#include "host/nightly_system.h"

namespace {

// How long a file call waits out another program that holds the file open
// without sharing (the board writing its log, say).
constexpr int kBusyTries = 40;
constexpr DWORD kBusyPause = 50;  // milliseconds
// How long the output's reader may go on after the run has ended.
constexpr DWORD kReaderGrace = 5000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs a file call again for a moment while another program holds the file.
template <typename Call>
bool patiently(Call call) {
  for (int attempt = 1;; ++attempt) {
    if (call()) return true;
    if (attempt == kBusyTries || !busy(GetLastError())) return false;
    Sleep(kBusyPause);
  }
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

struct OutputReader {
  HANDLE pipe;
  std::string output;
};

DWORD WINAPI read_output(void* context) {
  auto* reader = static_cast<OutputReader*>(context);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    reader->output.append(buffer, got);
  }
  return 0;
}

HANDLE inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// A job that ends every process of the run when it is closed or ended.
HANDLE new_job() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

// Where a bare program name is found on PATH (never in the board).
std::string on_path(const std::string& name) {
  if (has_directory_part(name)) return name;
  char path[32768];
  DWORD length = GetEnvironmentVariableA("PATH", path, sizeof path);
  if (length == 0 || length >= sizeof path) return name;
  char found[MAX_PATH * 4];
  DWORD size = SearchPathA(path, name.c_str(), nullptr, sizeof found, found, nullptr);
  if (size == 0 || size >= sizeof found) return name;
  return std::string(found, size);
}

}  // namespace

const bool kNightlyLogInBoard = true;
const bool kRenameReplacesOpenFiles = false;
const char kKestivProgramFile[] = "kestiv.exe";

bool enter_board(const std::string& board) {
  return SetCurrentDirectoryA(board.c_str()) != 0;
}

std::string current_directory() {
  char name[MAX_PATH * 4];
  DWORD length = GetCurrentDirectoryA(sizeof name, name);
  if (length == 0 || length >= sizeof name) return ".";
  return std::string(name, length);
}

const char* take_board_owner_identity() {
  return nullptr;  // the Windows build runs as whoever starts it
}

bool lock_board() {
  // A named mutex of the board's full name, in the global namespace so that
  // a task in another session sees it too. A mutex its holder left without
  // releasing (the process died) is taken over.
  std::string name = current_directory();
  for (char& c : name) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  HANDLE mutex = CreateMutexA(nullptr, FALSE, ("Global\\kestiv-nightly " + name).c_str());
  if (!mutex) mutex = CreateMutexA(nullptr, FALSE, ("kestiv-nightly " + name).c_str());
  if (!mutex) return false;
  DWORD taken = WaitForSingleObject(mutex, 0);
  return taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;  // held until the process ends
}

std::string local_date_time() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

std::optional<std::uint64_t> file_size(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool is_plain_file(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool name_exists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool rename_name(const std::string& from, const std::string& to, bool replace) {
  DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  return patiently([&] { return MoveFileExA(from.c_str(), to.c_str(), flags) != 0; });
}

bool remove_name(const std::string& name) {
  if (patiently([&] { return DeleteFileA(name.c_str()) != 0; })) return true;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool link_or_copy(const std::string& from, const std::string& to) {
  // A link's target may lie outside the board: it is read, never given a
  // second name.
  if (is_plain_file(from)) {
    if (CreateHardLinkA(to.c_str(), from.c_str(), nullptr)) return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  }
  return copy_file(from, to);
}

bool copy_file(const std::string& from, const std::string& to) {
  return patiently([&] { return CopyFileA(from.c_str(), to.c_str(), TRUE) != 0; });
}

bool copy_permissions(const std::string&, const std::string&) {
  return true;  // a new file takes its directory's permissions
}

bool create_empty_file(const std::string& name, const std::string&) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  return CloseHandle(file) != 0;
}

bool append_to_file(const std::string& name, const std::string& data) {
  HANDLE file = INVALID_HANDLE_VALUE;
  patiently([&] {
    file = CreateFileA(name.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool done = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
              written == data.size();
  return CloseHandle(file) && done;
}

bool make_directory(const std::string& name) {
  return CreateDirectoryA(name.c_str(), nullptr) != 0;
}

bool remove_tree(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return remove_name(name);
  // A junction or directory link goes as a name; what it points to stays.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryA(name.c_str()) != 0;
  bool all = true;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((name + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string child = entry.cFileName;
      if (child == "." || child == "..") continue;
      all = remove_tree(name + "\\" + child) && all;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  return patiently([&] { return RemoveDirectoryA(name.c_str()) != 0; }) && all;
}

HeldFile::HeldFile(const std::string& name)
    : handle_(reinterpret_cast<std::intptr_t>(CreateFileA(name.c_str(), GENERIC_READ, kShareAll,
                                                          nullptr, OPEN_EXISTING,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr))) {}

HeldFile::~HeldFile() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool HeldFile::is_open() const {
  return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

std::uint64_t HeldFile::size() const {
  LARGE_INTEGER size;
  if (!is_open() || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::string HeldFile::read_from(std::uint64_t offset) const {
  std::string data;
  char buffer[65536];
  for (;;) {
    std::uint64_t at = offset + data.size();
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, sizeof buffer, &got, &where) ||
        got == 0) {
      return data;
    }
    data.append(buffer, got);
  }
}

std::optional<std::string> program_beside_self(const std::string& name) {
  char self[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return std::nullopt;
  std::string path(self, length);
  path = path.substr(0, path.find_last_of("\\/") + 1) + name;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  return path;
}

std::string program_name_from_here(const std::string& name) {
  return has_directory_part(name) ? full_name(name) : name;
}

std::optional<std::string> environment_value(const std::string& name) {
  char value[32768];
  DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
  if (length == 0 || length >= sizeof value) return std::nullopt;
  return std::string(value, length);
}

ProgramRun run_program(const std::string& program, const std::string& directory,
                       int timeout_seconds) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
  HANDLE error_output = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = write_end;
  startup.hStdError = error_output;
  std::string application = on_path(program);
  std::string command = "\"" + application + "\"";
  std::string where = full_name(directory);
  PROCESS_INFORMATION process{};
  HANDLE job = new_job();
  bool started = CreateProcessA(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED, nullptr, where.c_str(), &startup, &process);
  CloseHandle(write_end);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (error_output) CloseHandle(error_output);
  if (!started) {
    CloseHandle(read_end);
    if (job) CloseHandle(job);
    return run;
  }
  if (job) AssignProcessToJobObject(job, process.hProcess);
  OutputReader reader{read_end, {}};
  HANDLE reading = CreateThread(nullptr, 0, read_output, &reader, 0, nullptr);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  // A console program has no request to end that it must heed: at the time
  // limit the run and everything it started are ended at once.
  DWORD limit = static_cast<DWORD>(timeout_seconds) * 1000;
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    run.timed_out = true;
    if (job) TerminateJobObject(job, 1);
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  if (job) CloseHandle(job);  // ends whatever the run left behind
  if (reading) {
    if (WaitForSingleObject(reading, kReaderGrace) == WAIT_TIMEOUT) {
      CancelSynchronousIo(reading);
      WaitForSingleObject(reading, INFINITE);
    }
    CloseHandle(reading);
  }
  CloseHandle(read_end);
  run.started = true;
  run.status = static_cast<int>(status);
  run.output = std::move(reader.output);
  return run;
}
