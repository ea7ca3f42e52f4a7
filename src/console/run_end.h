#pragma once

#include <functional>
#include <optional>

#include "console/failures.h"

class Host;
class TextScreen;

// What the end of a run needs to know: the console flags fixed at its start
// and the failure that is ending it.
struct RunState {
  bool input_is_console = false;
  bool output_is_console = false;
  // None while the run goes on and at a normal end; otherwise the first
  // failure raised, which decides the key wait and the exit status.
  std::optional<RunFailure> last_failure;
};

// The start of the run once its working storage is in place: the console
// flags are read from the standard handles and keyboard interrupts are
// ignored from here to the end of the run. The fault handlers are installed
// before the storage is taken (`Host::install_fault_handlers`).
RunState start_run(Host& host);

// A refusal at start-up, before the run sequence: CR LF, `text`, CR LF on
// standard output, the fault handlers put back. Returns the exit status, 1.
int refuse_start(Host& host, const char* text);

// Records `failure` as the run's failure (the first one stays) and writes its
// one-line report to standard output.
void report_failure(Host& host, RunState& run, const RunFailure& failure);

// Closes every file the run still has open, writing out what is held for
// them; raises the failure of a close that fails, with the files not yet
// closed still open for the next call. The run sequence supplies it.
using CloseOpenFiles = std::function<void()>;

// The end of every run, normal or not, in this order: every file still open
// is closed through `close_files` (a close that fails is reported with the
// call site of the failure that started the ending, and the remaining files
// are closed all the same);
// the key wait, after a failure with both standard handles on the console;
// the screen's end step; keyboard interrupts and the fault handlers put back.
// Returns the exit status: 0 after a normal run, the failure's number after a
// numbered failure, 1 after an internal failure.
int end_run(Host& host, RunState& run, const CloseOpenFiles& close_files, TextScreen& screen);

// CR LF, "Hit any key to return to system", a short pause, every key typed so
// far discarded, one key read, CR LF.
void wait_for_key(Host& host);
