#include "report/run_sequence.h"

#include <optional>

#include "console/failures.h"
#include "console/text_screen.h"
#include "host/host.h"
#include "report/activity_tally.h"
#include "report/console_screens.h"
#include "report/open_files.h"
#include "report/report_files.h"
#include "report/sequential_input.h"

std::string read_board_name(Host& host, OpenFiles& files) {
  SequentialInput config(host, files);
  config.open("KESTIV.CFG");
  std::string name;
  config.read_line(name);
  config.close();
  return name;
}

void pause_loop() {
  // volatile: the passes are the pause, so the compiler must keep them.
  volatile float counter = 1;
  while (counter <= 4000) counter = counter + 1;
}

int run_kestiv(Host& host) {
  host.install_fault_handlers();
  host.ignore_break();
  OpenFiles files(host);
  TextScreen screen(host);
  std::optional<RunFailure> failure;
  try {
    show_banner(screen);
    std::string board_name = read_board_name(host, files);
    show_status(screen);
    ActivityTally tally;
    tally_activity_log(host, files, tally);
    write_report_files(host, files, screen, board_name, tally);
    pause_loop();
    restore_screen(screen);
  } catch (const RunFailure& raised) {
    failure = raised;
    host.write_output(failure_report(raised));
  }
  // Close what is still open; a close that fails is reported with the call
  // site of the failure that started the ending, and the ending goes on.
  for (;;) {
    try {
      files.close_all();
      break;
    } catch (const RunFailure& raised) {
      RunFailure again = raised;
      if (failure) {
        again.segment = failure->segment;
        again.offset = failure->offset;
      } else {
        failure = raised;
      }
      host.write_output(failure_report(again));
    }
  }
  host.restore_break();
  host.restore_fault_handlers();
  if (!failure) return 0;
  return failure->number > 0 ? failure->number : 1;
}
