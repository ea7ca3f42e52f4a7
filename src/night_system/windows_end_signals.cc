#include "night_system/windows_end_signals.h"

#include <signal.h>

#include <atomic>

#include "night_system/end_signals.h"

namespace {

std::atomic<int> received{0};
HANDLE requested = nullptr;

// The signal a console event stands for; 0 for one the system's own
// handling is left to (a logoff or shutdown, which a scheduled task's
// process meets as well and is not to end for).
int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    case CTRL_CLOSE_EVENT:
      return SIGTERM;
  }
  return 0;
}

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI record(DWORD event) {
  int signal = signal_of(event);
  if (signal == 0) return FALSE;
  int none = 0;
  received.compare_exchange_strong(none, signal);
  if (requested) SetEvent(requested);
  // The process ends once this returns from a closing console: the night
  // has until the system's own limit (some seconds) to write its line.
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void catch_end_signals() {
  if (!requested) requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(record, TRUE);
}

int signal_received() {
  return received.load();
}

HANDLE end_request_event() {
  return requested;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGBREAK:
      return "SIGBREAK";
    case SIGTERM:
      return "SIGTERM";
  }
  return "signal " + std::to_string(signal);
}
