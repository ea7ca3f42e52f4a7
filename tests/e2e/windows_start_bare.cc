// Starts a program with no usable standard handles, as a service or a
// careless parent may: windows_start_bare HOW PROGRAM starts PROGRAM with all
// three standard handles set to NULL ("null"), to INVALID_HANDLE_VALUE
// ("invalid"), or to the value of a handle this process has closed
// ("stale"), and exits with the program's exit status. Bad arguments give
// status 2.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HANDLE given = nullptr;
  if (std::strcmp(argv[1], "invalid") == 0) {
    given = INVALID_HANDLE_VALUE;
  } else if (std::strcmp(argv[1], "stale") == 0) {
    given = CreateFileA("NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    CloseHandle(given);
  } else if (std::strcmp(argv[1], "null") != 0) {
    return 2;
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = start.hStdOutput = start.hStdError = given;
  PROCESS_INFORMATION run{};
  if (!CreateProcessA(argv[2], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &run))
    return 2;
  WaitForSingleObject(run.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(run.hProcess, &status);
  return static_cast<int>(status);
}
