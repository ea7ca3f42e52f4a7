// Stands in for kestiv.exe to show what a run of kestiv-nightly.exe is
// given. Without arguments it writes RUN-PROBE.TXT in the parent of its
// current directory (the board, for a run in the staging directory): a line
// "env NAME=VALUE" for each environment variable, "console yes" or
// "console no" for whether it can reach a console, "input TYPE" for its
// standard input's file type, and "file PATH" for each file handle it holds;
// then it writes a line to its standard error and exits with status 0.
//
// windows_run_probe hold FILE PROGRAM [ARGUMENT...] starts PROGRAM with FILE
// open through an inheritable handle and everything inheritable inherited,
// as a careless caller may, and exits with PROGRAM's exit status. FILE is
// open for reading and writing, sharing both but not its deletion, as a
// board's program that keeps its log open holds it. Bad arguments, or a file
// or program that cannot be opened or started, give status 2.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string report() {
  std::string text;
  char* block = GetEnvironmentStringsA();
  for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) {
    text += "env " + std::string(entry) + "\n";
  }
  FreeEnvironmentStringsA(block);
  HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  text += console == INVALID_HANDLE_VALUE ? "console no\n" : "console yes\n";
  text += "input " + std::to_string(GetFileType(GetStdHandle(STD_INPUT_HANDLE))) + "\n";
  // Handle values are multiples of four; a process this small holds few.
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags) || GetFileType(handle) != FILE_TYPE_DISK) continue;
    char path[MAX_PATH * 4];
    DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, 0);
    if (length > 0 && length < sizeof path) text += "file " + std::string(path, length) + "\n";
  }
  return text;
}

int hold(const char* file, int argc, char** argv) {
  std::string command;
  for (int i = 0; i < argc; ++i) command += std::string(i ? " \"" : "\"") + argv[i] + "\"";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE held = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION run{};
  if (!CreateProcessA(argv[0], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &run))
    return 2;
  WaitForSingleObject(run.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(run.hProcess, &status);
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2], argc - 3, argv + 3);
  if (argc != 1) return 2;
  std::string text = report();
  std::FILE* out = std::fopen("..\\RUN-PROBE.TXT", "wb");
  if (!out) return 2;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  std::fprintf(stderr, "run-probe: a line on standard error\n");
  return 0;
}
