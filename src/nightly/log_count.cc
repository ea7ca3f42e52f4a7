#include "nightly/log_count.h"

#include <algorithm>

#include "night_system/nightly_process.h"
#include "nightly/board_files.h"
#include "nightly/log_tail.h"

namespace {

// How much of a tail's start shows whether it has carriage returns, and how
// far back a look for the last line's end reaches at a time.
constexpr std::uint64_t kLook = 64 * 1024;

// The end of the last whole line between `from` and `size`, read from the
// back a piece at a time.
bool end_of_tail(NightSystem& system, const LogTail& tail, std::uint64_t& end, std::string* why) {
  std::uint64_t stop = tail.size;
  while (stop > tail.from) {
    std::uint64_t start = stop - std::min(kLook, stop - tail.from);
    std::string piece;
    if (!system.read(tail.handle, start, stop - start, piece, why)) return false;
    // A carriage return at the piece's end needs the byte after it, which
    // the piece after holds (or, at the file's end, nobody yet).
    if (stop < tail.size) {
      std::string next;
      if (!system.read(tail.handle, stop, 1, next, why)) return false;
      piece += next;
    }
    std::uint64_t found = end_of_whole_lines(piece);
    if (found > 0) {
      end = start + found;
      return true;
    }
    stop = start;
  }
  end = tail.from;
  return true;
}

bool add_tail(NightSystem& system, LogTail tail, int staged_log, std::vector<LogTail>& tails,
              std::string* what) {
  std::string why;
  if (!system.open(tail.name, false, tail.handle, &why)) {
    *what = tail.name + " could not be opened: " + why;
    return false;
  }
  tails.push_back(tail);
  LogTail& held = tails.back();
  held.size = system.size(held.handle);
  // A file cut shorter than it was counted is counted anew.
  if (held.size < held.from) held.from = held.seen = 0;
  std::string start;
  if (!system.read(held.handle, held.from, kLook, start, &why) ||
      !end_of_tail(system, held, held.to, &why)) {
    *what = held.name + " could not be read: " + why;
    return false;
  }
  if (has_bare_line_feeds(start)) {
    *what = held.name + " has line feeds but no carriage returns, and kestiv would read it as " +
            "one line; convert it first (" + kLineEndConversion + ")";
    return false;
  }
  if (!system.copy(held.handle, held.from, held.to - held.from, staged_log, &why)) {
    *what = held.name + " could not be copied into " + kStagingDirectory + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

bool count_tails(NightSystem& system, const NightState& state, int staged_log,
                 std::vector<LogTail>& tails, std::string* what) {
  bool log_tracked = false;
  for (const TrackedLog& log : state.logs) {
    std::string name = find_log(system, log);
    if (name.empty()) continue;
    log_tracked = log_tracked || name == kActivityLog;
    LogTail tail{name, log.id, true, log.counted, log.counted, 0, log.seen};
    if (!add_tail(system, tail, staged_log, tails, what)) return false;
  }
  FileId id;
  std::uint64_t size = 0;
  if (!log_tracked && system.identify(kActivityLog, id, size)) {
    if (!add_tail(system, LogTail{kActivityLog, id}, staged_log, tails, what)) return false;
  }
  return true;
}

std::string find_log(NightSystem& system, const TrackedLog& log) {
  for (const std::string& name : {log.name, std::string(kCountedLog), std::string(kActivityLog)}) {
    FileId id;
    std::uint64_t size = 0;
    if (system.identify(name, id, size) && id == log.id) return name;
  }
  return "";
}

void close_tails(NightSystem& system, std::vector<LogTail>& tails) {
  for (LogTail& tail : tails) {
    if (tail.handle >= 0) system.close(tail.handle);
    tail.handle = -1;
  }
}
