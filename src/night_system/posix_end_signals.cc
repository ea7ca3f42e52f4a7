#include <signal.h>
#include <string.h>

#include "night_system/end_signals.h"

namespace {

volatile sig_atomic_t received = 0;

// Async-signal-safe: one store. The first request is the one the night
// names.
void record(int signal) {
  if (received == 0) received = signal;
}

}  // namespace

void catch_end_signals() {
  struct sigaction recorded {};
  recorded.sa_handler = record;
  // Every other call goes on as it was: the night looks between its steps.
  recorded.sa_flags = SA_RESTART;
  sigemptyset(&recorded.sa_mask);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &recorded, nullptr);
}

int signal_received() {
  return received;
}

std::string signal_name(int signal) {
  // The system's own abbreviation ("TERM"), as kill -l lists it.
  const char* name = signal > 0 ? ::sigabbrev_np(signal) : nullptr;
  if (name) return std::string("SIG") + name;
  return "signal " + std::to_string(signal);
}
