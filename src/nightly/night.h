#pragma once

// One night of the board: kestiv run once in a staging directory inside the
// board, and its bulletins (and, with --rotate, the counted log) put in
// place only after a good run. The current directory is the board, taken
// over and locked already.
//
// The staging directory KESTIV-NIGHTLY.TMP holds, for the run:
// - KESTIV.CFG: a second name of the board's (a copy where the file system
//   has no second names);
// - ACTIVITY.LOG: a second name of the log counted tonight (ACTIVITY.LOG.0
//   with --rotate, else ACTIVITY.LOG);
// - KESTIV.BBS and KESTIV.SCR: without --fresh, copies of the board's, to
//   which the run appends; with --fresh, made new by the run.
// After a good run both bulletins replace the board's by rename; after any
// other end the board's stay as they were. The directory is removed at the
// end of the night, and at the start of a night that finds it left behind.

#include <string>

#include "nightly/options.h"

extern const char kStagingDirectory[];  // KESTIV-NIGHTLY.TMP
extern const char kNightlyLog[];        // KESTIV-NIGHTLY.LOG

// Runs the night with `program` as kestiv; prints what a bad night has to
// say on standard output. Returns the wrapper's exit status.
int run_night(const NightOptions& options, const std::string& program);
