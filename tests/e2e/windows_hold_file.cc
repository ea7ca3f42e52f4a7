// Holds a file open with no sharing at all, as another program of the board
// might, until told to let go: windows_hold_file NAME opens NAME (creating
// it if missing), prints "held" and a line end, and waits for a line on its
// standard input before it exits. A file that cannot be opened gives exit
// status 2.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  char line[16];
  std::fgets(line, sizeof line, stdin);
  CloseHandle(file);
  return 0;
}
