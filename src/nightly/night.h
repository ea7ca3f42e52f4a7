#pragma once

// One night of the board, as a small transaction. The current directory is
// the board, entered and locked already.
//
// kestiv runs once in the staging directory KESTIV-NIGHTLY.TMP, which holds
// for the run KESTIV.CFG (a second name of the board's, or a copy), the log
// to count as ACTIVITY.LOG, and, without --fresh, copies of the bulletins,
// to which the run appends. The log to count is, without --rotate, a second
// name of the board's log; with --rotate, the lines no good night has
// counted yet, up to the end of each log's last whole line
// (nightly/log_count.h).
//
// A good run commits: its record is written and put on the disk, and then
// its steps are done (nightly/commit.h): both bulletins replace the board's
// together, the logs move (nightly/log_rotation.h), the state records how
// far each log is counted, and last the night's line, with tonight's
// figures, goes to the board's history (nightly/night_history.h). Anything
// before the record changes nothing in the board; a night cut off after it
// is finished by the next night, first thing. A bad night commits nothing:
// its log lines wait for the next good night, and its own line goes to the
// history.

#include <string>

#include "night_system/night_system.h"
#include "nightly/options.h"

// Runs the night with `program` as kestiv; prints what a bad night has to
// say on standard output. Returns the wrapper's exit status.
int run_night(NightSystem& system, const NightOptions& options, const std::string& program);
