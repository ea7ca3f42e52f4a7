#pragma once

// What a good night with --rotate N does with the logs, as steps of its
// commit record (nightly/night_record.h):
// - ACTIVITY.LOG.0 is the log the last good night counted, kept one night
//   for the lines of writers that opened it before it was moved. Once it has
//   not grown for a whole night (and so is counted to its end), it becomes
//   ACTIVITY.LOG.1, the older kept logs move up and N of them are kept (with
//   N 0, it goes). A file there that the state does not name is counted
//   already and goes the same way.
// - Then, where ACTIVITY.LOG.0 is free, ACTIVITY.LOG becomes ACTIVITY.LOG.0
//   and a new, empty log like it takes its name; else it stays, counted as
//   far as tonight counted it.
// - A night with no new line in any log keeps the slots as they are.
// The state after the steps names what is not yet counted to its end.
// A board of several nodes does this in each node's directory, each with
// the tails of its own logs; a node whose logs have no new line keeps its
// slots as they are.

#include <vector>

#include "night_system/night_system.h"
#include "nightly/log_count.h"
#include "nightly/night_record.h"

// False, with what went wrong, when the kept logs could not be looked at.
// `node` is "" for the board's own logs (nightly/board_files.h); `tails`
// are the node's.
bool plan_rotation(NightSystem& system, int keep, const std::string& node,
                   const std::vector<LogTail>& tails, CommitRecord& record, std::string* what);
