#pragma once

// The board's activity log across a night with --rotate, in the current
// directory (the board). Every line the board writes is counted exactly once:
// - move_log_aside renames ACTIVITY.LOG to ACTIVITY.LOG.0, the log counted
//   tonight, puts a new empty ACTIVITY.LOG in its place at once, and waits
//   until no more lines reach the moved log from writers that opened it just
//   before the rename;
// - after a good night, keep_counted_log makes ACTIVITY.LOG.0 the newest of
//   the kept logs ACTIVITY.LOG.1 .. ACTIVITY.LOG.N;
// - after a bad night, put_log_back makes ACTIVITY.LOG again the counted log
//   followed by every line written since, in the order written (a line that
//   a writer appends in the very moment of the rename comes a little later).
// A night ended before it could put the log back leaves ACTIVITY.LOG.0 (and
// on Windows maybe ACTIVITY.LOG.NEW) behind; put_log_back at the start of
// the next night brings their lines back, before anything else. (A wrapper killed while it puts a
// log back may leave lines twice; it never loses one.)

#include <cstdint>
#include <string>

#include "nightly/deadline.h"

extern const char kActivityLog[];   // ACTIVITY.LOG
extern const char kCountedLog[];    // ACTIVITY.LOG.0
extern const char kReturningLog[];  // ACTIVITY.LOG.NEW: lines on their way back

// Each failing call sets `err` to the file and the reason.
//
// False when the log is no plain file (a link, say) or cannot be renamed (a
// missing log is no failure: there is nothing to move, and the night's run
// finds none). The new log has the old one's owner, group and permissions,
// as far as the identity in force may give them; else the board makes its
// own. Its wait ends by `deadline`.
bool move_log_aside(const Deadline& deadline, std::string* err);
// Whether ACTIVITY.LOG.0 or ACTIVITY.LOG.NEW stands in the board.
bool log_is_aside();
bool put_log_back(std::string* err);
// False when one of the old logs could not be moved up; the counted log
// leaves its name ACTIVITY.LOG.0 in any case, so that it is never counted
// again.
bool keep_counted_log(int keep, std::string* err);

// Waits until the file at `name` has not grown for a while (at most a few
// seconds, and never past `deadline`); returns its size then.
std::uint64_t wait_until_quiet(const std::string& name, const Deadline& deadline);
