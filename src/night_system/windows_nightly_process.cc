#include <windows.h>

#include <string>

#include "night_system/end_signals.h"
#include "night_system/nightly_process.h"

namespace {

bool has_directory_part(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

std::string full_name(const std::string& name) {
  char full[MAX_PATH * 4];
  DWORD length = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return name;
  return std::string(full, length);
}

}  // namespace

const char kKestivProgramFile[] = "kestiv.exe";
const char kNightlyManual[] = "kestiv.html";
const char kLineEndConversion[] =
    "powershell -c \"(Get-Content -Encoding Oem ACTIVITY.LOG) | Set-Content -Encoding Oem "
    "ACTIVITY.LOG\"";

void start_nightly_process() {
  // A standard handle that names nothing now could name the next file the
  // night opens, since handle values are given again: a run's errors would
  // then be passed on into that file. Such a handle is dropped. (No signal
  // ends a process on Windows for a file grown too large.)
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    SetLastError(NO_ERROR);
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      SetStdHandle(which, nullptr);
    }
  }
  catch_end_signals();
}

const char* take_board_owner_identity() {
  return nullptr;  // the Windows build runs as whoever starts it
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
