#include "console/run_end.h"

#include "console/text_screen.h"
#include "host/host.h"

namespace {

// 200 x 1,000 empty steps between the prompt and the discarding of typed
// keys, so that a key still bouncing when the prompt appears does not count.
void key_wait_pause() {
  // volatile: the steps are the pause, so the compiler must keep them.
  for (int outer = 0; outer < 200; ++outer) {
    volatile int inner = 0;
    while (inner < 1000) inner = inner + 1;
  }
}

// Closes every file still open. A close that fails is reported like any
// failure, but at the call site of the failure that started the ending, and
// the ending starts again: the failed file is already forgotten, so each
// round closes at least one file.
void close_all_files(Host& host, RunState& run, const CloseOpenFiles& close_files) {
  for (;;) {
    try {
      close_files();
      return;
    } catch (const RunFailure& raised) {
      RunFailure again = raised;
      if (run.last_failure) {
        again.segment = run.last_failure->segment;
        again.offset = run.last_failure->offset;
      }
      report_failure(host, run, again);
    }
  }
}

}  // namespace

RunState start_run(Host& host) {
  RunState run;
  run.output_is_console = host.output_is_console();
  run.input_is_console = host.input_is_console();
  host.ignore_break();
  return run;
}

int refuse_start(Host& host, const char* text) {
  host.write_output("\r\n");
  host.write_output(text);
  host.write_output("\r\n");
  host.restore_fault_handlers();
  return 1;
}

void report_failure(Host& host, RunState& run, const RunFailure& failure) {
  if (!run.last_failure) run.last_failure = failure;
  host.write_output(failure_report(failure));
}

void wait_for_key(Host& host) {
  host.write_output("\r\nHit any key to return to system");
  key_wait_pause();
  host.discard_typed_keys();
  host.read_key();
  host.write_output("\r\n");
}

int end_run(Host& host, RunState& run, const CloseOpenFiles& close_files, TextScreen& screen) {
  close_all_files(host, run, close_files);
  if (run.last_failure && run.input_is_console && run.output_is_console) wait_for_key(host);
  screen.finish();
  host.restore_break();
  host.restore_fault_handlers();
  if (!run.last_failure) return 0;
  return run.last_failure->number > 0 ? run.last_failure->number : 1;
}
