#pragma once

// What a night with --rotate counts: every log file not yet counted to its
// end, from where the last good night stopped to the end of its last whole
// line. Nothing in the board changes here; the lines go to a staged log of
// their own, so that a line that reaches a log meanwhile is simply counted
// by the next night.

#include <cstdint>
#include <string>
#include <vector>

#include "contract/call_lines.h"
#include "night_system/night_system.h"
#include "nightly/deadline.h"
#include "nightly/night_record.h"

// One log file counted tonight.
struct LogTail {
  std::string name;  // where it stands now
  FileId id;
  bool tracked = false;      // named in the state (else new: counted from 0)
  std::uint64_t from = 0;    // counted before tonight up to here
  std::uint64_t to = 0;      // counted tonight up to here, the end of a line
  std::uint64_t size = 0;    // its size when counted
  std::uint64_t seen = 0;    // its size when last counted (0 when new)
  std::uint64_t head = 0;    // the fingerprint of its first bytes, up to `to`
  std::uint64_t staged = 0;  // the bytes of it in the staged log, for kestiv to count
  int handle = -1;           // held open until the night ends
};

// Finds the files the state names in `node`'s directory ("" for the
// board's own; nightly/board_files.h), by identity, at the names a log may
// have there (its own, ACTIVITY.LOG, ACTIVITY.LOG.0), and the log itself, and
// appends their tails, oldest first, to the staged log `staged_log` (a file
// the night made), each up to its own first byte 26, as kestiv would read
// that file alone. A tail ends at the end of its last whole line; in a log
// that has stood still since the last night, at the log's end, as kestiv
// reads a log's last line. A file the state names that is gone was moved
// away by someone else and is passed over. False, with what went wrong,
// when a log cannot be looked at or read, or has a line feed without a
// carriage return before it (kestiv would run its lines together). The
// tails' files are held open; close them with close_tails.
// The copying goes in pieces and stops, with `timed_out` set, once the
// night's deadline has passed. With `calls`, the calls of what is staged
// are counted into it, as kestiv counts them (contract/call_lines.h).
bool count_tails(NightSystem& system, const NightState& state, const std::string& node,
                 int staged_log, const Deadline& deadline, std::vector<LogTail>& tails,
                 std::string* what, bool* timed_out, CallLines* calls = nullptr);
void close_tails(NightSystem& system, std::vector<LogTail>& tails);

// The name at which the file the state names stands now, of those a log may
// have in its directory; empty when it stands at none. Where the file system keeps no stamp,
// a file with the log's number is the log only where its first bytes have
// the log's fingerprint and, short of the size last seen, the byte before
// the counted offset ends a line: a new file that took the number of one
// removed is counted from its start. False, with the reason, when the
// system could not say.
bool find_log(NightSystem& system, const TrackedLog& log, std::string& name, std::string* why);
