#include "nightly/log_count.h"

#include <algorithm>

#include "nightly/board_files.h"
#include "nightly/file_steps.h"
#include "nightly/log_tail.h"

namespace {

// How far back a look for the last line's end reaches at a time, and how
// much of a tail is checked at a time.
constexpr std::uint64_t kLook = 64 * 1024;

// Whether the night's deadline has passed, said as why.
bool out_of_time(const Deadline& deadline, std::string* why, bool* timed_out) {
  if (deadline.left_ms() > 0) return false;
  *timed_out = true;
  *why = "the night's time was over";
  return true;
}

// The end of the last whole line between `from` and `size`, read from the
// back a piece at a time.
bool end_of_tail(NightSystem& system, const LogTail& tail, const Deadline& deadline,
                 std::uint64_t& end, std::string* why, bool* timed_out) {
  std::uint64_t stop = tail.size;
  while (stop > tail.from) {
    if (out_of_time(deadline, why, timed_out)) return false;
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

// Checks the tail from `from` to the log's end a piece at a time (a line
// not yet ended counts too: the conversion is needed all the same);
// `staged_to` is where its data ends for kestiv (its first byte 26, or
// `to`).
bool scan_tail(NightSystem& system, const LogTail& tail, const Deadline& deadline,
               std::uint64_t& staged_to, bool& bare, std::string* why, bool* timed_out,
               CallLines* calls) {
  std::optional<char> before;
  if (tail.from > 0) {
    std::string byte;
    if (!system.read(tail.handle, tail.from - 1, 1, byte, why)) return false;
    if (!byte.empty()) before = byte[0];
  }
  TailScan scan(before);
  for (std::uint64_t at = tail.from; at < tail.size && !scan.end_of_data(); at += kLook) {
    if (out_of_time(deadline, why, timed_out)) return false;
    std::string piece;
    if (!system.read(tail.handle, at, std::min(kLook, tail.size - at), piece, why)) return false;
    if (piece.empty()) break;
    scan.add(piece);
    // The calls of what kestiv reads: up to the tail's end (and its byte 26,
    // at which the count stops by itself).
    if (calls && at < tail.to) calls->add(std::string_view(piece).substr(0, tail.to - at));
  }
  bare = scan.has_bare_line_feed();
  staged_to = scan.end_of_data() ? std::min(tail.to, tail.from + *scan.end_of_data()) : tail.to;
  return true;
}

// Copies `size` bytes from `from` in pieces, looking at the deadline
// between them.
bool copy_in_pieces(NightSystem& system, int from, std::uint64_t offset, std::uint64_t size, int to,
                    const Deadline& deadline, std::string* why, bool* timed_out) {
  constexpr std::uint64_t kCopyPiece = 64 * 1024 * 1024;
  for (std::uint64_t done = 0; done < size; done += kCopyPiece) {
    if (out_of_time(deadline, why, timed_out)) return false;
    if (!system.copy(from, offset + done, std::min(kCopyPiece, size - done), to, why)) return false;
  }
  return true;
}

bool add_tail(NightSystem& system, LogTail tail, int staged_log, const Deadline& deadline,
              std::vector<LogTail>& tails, std::string* what, bool* timed_out, CallLines* calls) {
  std::string why;
  if (!system.open(tail.name, false, tail.handle, &why)) {
    *what = tail.name + " could not be opened: " + why;
    return false;
  }
  tails.push_back(tail);
  LogTail& held = tails.back();
  if (!system.size(held.handle, held.size, &why)) {
    *what = held.name + " could not be looked at: " + why;
    return false;
  }
  // A file cut shorter than it was counted is counted anew.
  if (held.size < held.from) held.from = held.seen = 0;
  bool stood_still = held.tracked && held.size == held.seen;
  std::uint64_t staged_to = 0;
  bool bare = false;
  if (stood_still) {
    held.to = held.size;
  } else if (!end_of_tail(system, held, deadline, held.to, &why, timed_out)) {
    *what = held.name + " could not be read: " + why;
    return false;
  }
  if (!scan_tail(system, held, deadline, staged_to, bare, &why, timed_out, calls)) {
    *what = held.name + " could not be read: " + why;
    return false;
  }
  if (bare) {
    *what = held.name + " has line feeds without carriage returns, and kestiv would run its " +
            "lines together; convert it first (" + line_end_conversion(held.name) + ")";
    return false;
  }
  std::string head;
  if (!system.read(held.handle, 0, std::min(kHeadBytes, held.to), head, &why)) {
    *what = held.name + " could not be read: " + why;
    return false;
  }
  held.head = log_head(head);
  held.staged = staged_to - held.from;
  if (!copy_in_pieces(system, held.handle, held.from, held.staged, staged_log, deadline, &why,
                      timed_out)) {
    *what = held.name + " could not be copied into " + kStagingDirectory + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

bool count_tails(NightSystem& system, const NightState& state, const std::string& node,
                 int staged_log, const Deadline& deadline, std::vector<LogTail>& tails,
                 std::string* what, bool* timed_out, CallLines* calls) {
  bool log_tracked = false;
  std::string why;
  FileStatus live;
  const std::string live_name = in_node(node, kActivityLog);
  if (!look_at(system, live_name, live, what)) return false;
  for (const TrackedLog& log : state.logs) {
    if (node_of(log.name) != node) continue;
    std::string name;
    if (!find_log(system, log, name, &why)) {
      *what = "the logs could not be looked at: " + why;
      return false;
    }
    if (name.empty()) continue;
    // Two names with one number at once are one file's, whatever its
    // stamp: a log moved halfway is counted once, where the state has it.
    FileStatus found;
    if (!look_at(system, name, found, what)) return false;
    log_tracked = log_tracked || name == live_name ||
                  (live.kind == FileKind::kPlain && live.id.index == found.id.index);
    LogTail tail{name, log.id, true, log.counted, log.counted, 0, log.seen};
    if (!add_tail(system, tail, staged_log, deadline, tails, what, timed_out, calls)) return false;
  }
  if (!log_tracked && live.kind == FileKind::kPlain) {
    if (!add_tail(system, LogTail{live_name, live.id}, staged_log, deadline, tails, what, timed_out,
                  calls)) {
      return false;
    }
  }
  return true;
}

namespace {

// Whether the plain file at the name is the log by what it holds: its first
// bytes, and the end of a line before the counted offset.
bool holds_log(NightSystem& system, const std::string& name, const TrackedLog& log, bool& is,
               std::string* why) {
  int handle = -1;
  if (!system.open(name, false, handle, why)) return false;
  std::string head, before;
  bool read = system.read(handle, 0, std::min(kHeadBytes, log.counted), head, why);
  bool line_end = log.counted == 0 || log.counted >= log.seen;
  if (read && !line_end) {
    read = system.read(handle, log.counted - 1, 1, before, why);
    line_end = before == "\r" || before == "\n";
  }
  close_reader(system, handle);
  is = read && line_end && log_head(head) == *log.head;
  return read;
}

}  // namespace

bool find_log(NightSystem& system, const TrackedLog& log, std::string& found, std::string* why) {
  found.clear();
  std::string node = node_of(log.name);
  for (const std::string& name :
       {log.name, in_node(node, kCountedLog), in_node(node, kActivityLog)}) {
    FileStatus status;
    if (!system.file_status(name, status, why)) return false;
    if (status.kind != FileKind::kPlain || !same_file(status.id, log.id)) continue;
    // A number alone, where no stamp tells two files apart, may be a new
    // file's; a state of an earlier form has no fingerprint to tell.
    bool is = true;
    bool stamped = status.id.stamp != 0 && log.id.stamp != 0;
    if (!stamped && log.head && !holds_log(system, name, log, is, why)) return false;
    if (!is) continue;
    found = name;
    return true;
  }
  return true;
}

void close_tails(NightSystem& system, std::vector<LogTail>& tails) {
  for (LogTail& tail : tails) close_reader(system, tail.handle);
}
