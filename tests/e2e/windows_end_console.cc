// Ends a run as the system does when its console window is closed:
// windows_end_console NAME SIZE PROGRAM starts PROGRAM, waits until the file
// NAME has grown past SIZE bytes, stops the program's main thread, starts a
// thread in the program at the console's control routine with the close
// event (as the system itself does), lets the main thread go on, and waits
// for the end. It prints "caught" and the sizes of KESTIV.BBS and KESTIV.SCR
// at the moment it stopped the run, or "missed" if the run ended first, and
// exits with the program's exit status. Bad arguments give status 2.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

long long size_of(const char* name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* name = argv[1];
  long long size = std::atoll(argv[2]);
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine")));
  if (!routine) return 2;
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION run{};
  if (!CreateProcessA(argv[3], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &run))
    return 2;
  bool caught = false;
  while (WaitForSingleObject(run.hProcess, 0) == WAIT_TIMEOUT) {
    if (size_of(name) <= size) continue;
    SuspendThread(run.hThread);
    std::printf("caught %lld %lld\n", size_of("KESTIV.BBS"), size_of("KESTIV.SCR"));
    HANDLE handler = CreateRemoteThread(run.hProcess, nullptr, 0, routine,
                                        reinterpret_cast<void*>(CTRL_CLOSE_EVENT), 0, nullptr);
    // The handler may have to wait for a write the main thread is in.
    Sleep(50);
    ResumeThread(run.hThread);
    if (handler) CloseHandle(handler);
    caught = true;
    break;
  }
  if (!caught) std::printf("missed\n");
  std::fflush(stdout);
  WaitForSingleObject(run.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(run.hProcess, &status);
  return static_cast<int>(status);
}
