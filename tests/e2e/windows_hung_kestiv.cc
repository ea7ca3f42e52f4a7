// A stand-in for kestiv.exe that never ends, for the time limit of
// kestiv-nightly.exe: it writes a line of screen text and sleeps.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("Total Calls       :    60\r\n");
  std::fflush(stdout);
  for (;;) Sleep(60000);
}
