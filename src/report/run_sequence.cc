#include "report/run_sequence.h"

#include <new>
#include <optional>

#include "console/failures.h"
#include "console/run_end.h"
#include "console/text_screen.h"
#include "contract/board_names.h"
#include "contract/call_sites.h"
#include "host/failure_numbers.h"
#include "host/host.h"
#include "report/activity_tally.h"
#include "report/console_screens.h"
#include "report/fast_tally.h"
#include "report/open_files.h"
#include "report/report_files.h"
#include "report/sequential_input.h"

std::string read_board_name(Host& host, OpenFiles& files) {
  SequentialInput config(host, files);
  config.open(kConfigurationName, kOpenConfig);
  std::string name;
  config.read_line(name, kReadBoardName);
  config.close(kCloseConfig);
  return name;
}

namespace {

// 4,000 passes of an empty loop while the summary stands on the screen.
void pause_loop() {
  // volatile: the passes are the pause, so the compiler must keep them.
  volatile float counter = 1;
  while (counter <= 4000) counter = counter + 1;
}

}  // namespace

int run_kestiv(Host& host) {
  host.install_fault_handlers();
  // Settled before any file is opened, the display included: every file is
  // then opened as the user the run acts as.
  if (const char* refusal = host.take_board_identity()) return refuse_start(host, refusal);
  // The run's working storage, taken before anything else happens.
  std::optional<OpenFiles> files;
  std::optional<TextScreen> screen;
  try {
    files.emplace(host);
    screen.emplace(host);
  } catch (const std::bad_alloc&) {
    return refuse_start(host, "Out of memory");
  }
  RunState run = start_run(host);
  try {
    show_banner(*screen);
    std::string board_name = read_board_name(host, *files);
    show_status(*screen);
    ActivityTally tally;
    tally_activity_log(host, *files, tally);
    write_report_files(host, *files, *screen, board_name, tally);
    pause_loop();
    restore_screen(*screen);
  } catch (const RunFailure& raised) {
    // A failed night leaves both bulletins as they were.
    files->roll_back();
    report_failure(host, run, raised);
  } catch (const std::bad_alloc&) {
    // Memory that runs out anywhere else still ends the run in order.
    files->roll_back();
    report_failure(host, run, failure_at(kOutOfMemory, kRunOutOfMemory));
  }
  return end_run(
      host, run, [&] { files->close_all(kCloseAtEnd); }, *screen);
}
