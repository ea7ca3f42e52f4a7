#pragma once

// The wrapper being asked to end: SIGTERM, SIGHUP or SIGINT on POSIX;
// Ctrl-C, Ctrl-Break or the console's closing on Windows. Such a request
// never ends the wrapper mid-step: it is recorded, a run of kestiv at work
// is ended (night_system.h, ProgramRun::ended_by_signal), and the night
// stops at its next step and ends with 128 + the signal's number.

#include <string>

// Records the requests to end from now on, instead of ending the process
// at once. start_nightly_process calls it.
void catch_end_signals();

// The number of the first request to end that came since
// catch_end_signals, 0 when none did: SIGTERM, SIGHUP or SIGINT on POSIX;
// SIGINT (Ctrl-C), SIGBREAK (Ctrl-Break) or SIGTERM (the console closed)
// on Windows.
int signal_received();

// A signal's name for the night's line: "SIGTERM"; "signal N" for one
// without a name here.
std::string signal_name(int signal);
