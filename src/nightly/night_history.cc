#include "nightly/night_history.h"

#include <algorithm>
#include <cstdint>

#include "history/history_lines.h"
#include "night_system/end_signals.h"
#include "nightly/board_files.h"
#include "nightly/file_steps.h"
#include "nightly/whole_files.h"

namespace {

const char kHistoryBeingWritten[] = "KESTIV-NIGHTLY.LOG.NEW";
constexpr std::string_view kLineEnd = "\r\n";
// How much of the history is read at a time.
constexpr std::uint64_t kPiece = 64 * 1024;
// How far back from its end a line is looked for, beyond the lines looked
// for themselves: far more than the lines of the nights that can have come
// since the line could first be in.
constexpr std::uint64_t kLookBack = 64 * 1024;
// No night's line is shorter: the date and time, 16 commas and CR LF.
constexpr std::uint64_t kShortestLine = 19 + 16 + 2;

// Whether a pass reads the whole history (and so stops at a request to
// end), or a look at its last lines, which is short and always ends.
enum class Pass { kWhole, kLastLines };

// False, with why, once the night's time is over or, for a whole pass, it
// is asked to end.
bool time_left(const Deadline& deadline, Pass pass, std::string* why) {
  if (int signal = signal_received(); signal != 0 && pass == Pass::kWhole) {
    *why = "the night was asked to end (" + signal_name(signal) + ")";
    return false;
  }
  if (deadline.left_ms() > 0) return true;
  *why = "the night's time was over";
  return false;
}

// Hands [from, to) of the open file to `reader`, a piece at a time, and its
// end.
bool read_through(NightSystem& system, int handle, std::uint64_t from, std::uint64_t to,
                  const Deadline& deadline, Pass pass, LineReader& reader, std::string* why) {
  for (std::uint64_t at = from; at < to;) {
    if (!time_left(deadline, pass, why)) return false;
    std::string piece;
    if (!system.read(handle, at, std::min(kPiece, to - at), piece, why)) return false;
    if (piece.empty()) break;  // cut meanwhile: its end is here
    at += piece.size();
    if (!reader.take(piece)) return true;
  }
  reader.end();
  return true;
}

// What stands at the history's name, refused where it is a directory.
bool look_at_history(NightSystem& system, FileStatus& status, std::string* why) {
  if (!system.file_status(kNightlyLog, status, why)) return false;
  if (status.kind != FileKind::kDirectory) return true;
  *why = "it is a directory";
  return false;
}

std::string heading_line() {
  return history_heading() + std::string(kLineEnd);
}

// Whether the open history starts with this kind's heading.
bool has_heading(NightSystem& system, int handle, bool& headed, std::string* why) {
  std::string start;
  std::string heading = heading_line();
  if (!system.read(handle, 0, heading.size(), start, why)) return false;
  headed = start == heading;
  return true;
}

// The plain history, opened, with its size and whether it has its heading.
bool open_history(NightSystem& system, int& handle, std::uint64_t& size, bool& headed,
                  std::string* why) {
  if (!system.open(kNightlyLog, false, handle, why)) return false;
  if (system.size(handle, size, why) && has_heading(system, handle, headed, why)) return true;
  close_reader(system, handle);
  return false;
}

// Marks in `there` each of `lines` that the line read is.
void mark_if_there(const LineReader::Line& read, const std::vector<std::string>& lines,
                   std::vector<bool>& there) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!there[i] && is_line(read, lines[i])) there[i] = true;
  }
}

// The history written anew, under a name of its own, then renamed over the
// old: the nights of `old` (converted where it has no heading) from its
// `skip`+1st on, then those of `lines` it did not hold; with the
// permission bits of the old one, or of KESTIV.BBS for a first one.
bool write_anew(NightSystem& system, int old, std::uint64_t old_size, bool headed,
                std::uint64_t skip, const std::vector<std::string>& lines, const Deadline& deadline,
                std::string* why) {
  int model = old;
  if (model < 0) {
    FileStatus bulletin;
    std::string ignored;
    if (system.file_status(kBulletins[0], bulletin, &ignored) &&
        bulletin.kind == FileKind::kPlain && !system.open(kBulletins[0], false, model, &ignored)) {
      model = -1;
    }
  }
  // The name is this step's own: what stands there is a leftover of it,
  // whose lines are still where they came from.
  int made = -1;
  bool written = system.remove_tree(kHistoryBeingWritten, why) &&
                 system.create(kHistoryBeingWritten, made, why);
  std::string out = heading_line();
  std::vector<bool> there(lines.size(), false);
  std::uint64_t night = 0;
  bool first = true;
  LineReader reader([&](const LineReader::Line& line) {
    bool is_heading = first && headed;
    first = false;
    if (is_heading || line.size == 0) return true;
    mark_if_there(line, lines, there);
    if (night++ < skip) return true;
    std::string text = headed ? with_plain_figures(line.text) : converted_history_line(line.text);
    out += line.cut() ? closed_line_start(text) : text;
    out += kLineEnd;
    if (out.size() < kPiece) return true;
    written = system.write(made, out, why);
    out.clear();
    return written;
  });
  if (written && old >= 0) {
    written =
        read_through(system, old, 0, old_size, deadline, Pass::kWhole, reader, why) && written;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!there[i]) out += lines[i] + std::string(kLineEnd);
  }
  // Power cut (every rule): the new history's bytes are on the disk before
  // it takes the name, so the name never holds a torn or empty history.
  written = written && system.write(made, out, why) && system.sync(made, why) &&
            (model < 0 || system.give_mode(model, kHistoryBeingWritten, why));
  if (made >= 0) written = system.close(made, written ? why : nullptr) && written;
  // Closed first: on Windows a file held open is not replaced.
  if (model >= 0 && model != old) close_reader(system, model);
  if (old >= 0) close_reader(system, old);
  // Power cut (strict): the name is on the disk before what the lines came
  // from (the waiting lines, a night's record) may go.
  bool taken = written && system.rename(kHistoryBeingWritten, kNightlyLog, true, why) &&
               system.sync_directory("", why);
  std::string ignored;
  if (!taken) system.remove_tree(kHistoryBeingWritten, &ignored);
  return taken;
}

// The end of the history as the search found it: its last line where that
// has no line end.
struct HistoryEnd {
  std::string text;
  LineReader::Line line{};
  bool open = false;
};

// Marks in `there` each of `lines` that the open history holds from
// `start` on, and notes its end.
bool find_lines(NightSystem& system, int handle, std::uint64_t size, std::uint64_t start,
                const std::vector<std::string>& lines, const Deadline& deadline,
                std::vector<bool>& there, HistoryEnd& end, std::string* why) {
  // From the byte before: the first line handed on is the one `start` is
  // in, or the empty one `start` begins after; only a part of it is read.
  std::uint64_t begin = start > 0 ? start - 1 : 0;
  bool first = start > 0;
  LineReader reader(
      [&](const LineReader::Line& line) {
        end.open = !line.ended;
        if (end.open) {
          end.text = std::string(line.text);
          end.line = line;
        }
        if (!first) mark_if_there(line, lines, there);
        first = false;
        return true;
      },
      begin);
  bool read = read_through(system, handle, begin, size, deadline, Pass::kLastLines, reader, why);
  end.line.text = end.text;
  return read;
}

// Appends `lines` to the history of `size` bytes, where `end` is; a torn
// copy of the first at the very end is cut first, and a failed write is cut
// back, so that no torn line of the night's stays.
bool append_lines(NightSystem& system, const std::vector<std::string>& lines, std::uint64_t size,
                  const HistoryEnd& end, std::string* why) {
  int handle = -1;
  if (!system.open_for_append(kNightlyLog, handle, why)) return false;
  std::uint64_t now = 0;
  bool appended = system.size(handle, now, why);
  if (appended && now != size) {
    *why = "it changed while it was read";
    appended = false;
  }
  std::uint64_t at = size;
  std::string text;
  if (appended && end.open) {
    // A last line without its end that is none of the night's (another
    // program's) keeps its bytes and gets its end.
    if (is_torn_copy(end.line, lines.front())) {
      at = end.line.start;
      appended = system.truncate(handle, at, why);
    } else {
      text = kLineEnd;
    }
  }
  for (const std::string& line : lines) text += line + std::string(kLineEnd);
  // Power cut (every rule): the lines are on the disk before what they came
  // from (the waiting lines, a night's record) may go.
  appended = appended && system.write(handle, text, why) && system.sync(handle, why);
  std::string ignored;
  if (!appended && now == size) system.truncate(handle, at, &ignored);
  return system.close(handle, appended ? why : nullptr) && appended;
}

// Puts each of `lines` that the history does not hold at its end.
bool put_lines(NightSystem& system, const std::vector<std::string>& lines,
               const std::optional<std::uint64_t>& from, const Deadline& deadline,
               std::string* why) {
  FileStatus status;
  if (!look_at_history(system, status, why)) return false;
  // Something else than a plain file is replaced, unread.
  if (status.kind != FileKind::kPlain) {
    return write_anew(system, -1, 0, false, 0, lines, deadline, why);
  }
  int handle = -1;
  std::uint64_t size = 0;
  bool headed = false;
  if (!open_history(system, handle, size, headed, why)) return false;
  if (!headed) return write_anew(system, handle, size, false, 0, lines, deadline, why);
  // Among its last lines, and from where it was when the first could be in
  // (the lines of a night's own date and time are its own, wherever they
  // stand: the history may have shrunk, or been written anew, since).
  std::uint64_t back = kLookBack;
  for (const std::string& line : lines) back += line.size() + kLineEnd.size();
  std::uint64_t start = size > back ? size - back : 0;
  if (from) start = std::min(start, *from);
  std::vector<bool> there(lines.size(), false);
  HistoryEnd end;
  bool found = find_lines(system, handle, size, start, lines, deadline, there, end, why);
  close_reader(system, handle);
  if (!found) return false;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!there[i]) missing.push_back(lines[i]);
  }
  return missing.empty() || append_lines(system, missing, size, end, why);
}

}  // namespace

bool waiting_lines(NightSystem& system, std::vector<std::string>& lines, std::string* why) {
  lines.clear();
  FileStatus status;
  if (!system.file_status(kWaitingLines, status, why)) return false;
  // Only the night makes it: anything else at its name is none of its.
  if (status.kind != FileKind::kPlain) return true;
  std::string text;
  if (!read_whole_file(system, kWaitingLines, text, why)) return false;
  // Whole lines, however long: each is put in as it was said. A last one
  // without its line end is a write a crash cut short.
  for (std::size_t start = 0, end; (end = text.find(kLineEnd, start)) != std::string::npos;
       start = end + kLineEnd.size()) {
    if (end > start) lines.push_back(text.substr(start, end - start));
  }
  return true;
}

bool put_in_history(NightSystem& system, const std::vector<std::string>& lines,
                    const std::optional<std::uint64_t>& from, const Deadline& deadline,
                    std::string* why) {
  std::vector<std::string> all;
  if (!waiting_lines(system, all, why)) return false;
  // A line kept waiting already (by a step done before) goes in once.
  for (const std::string& line : lines) {
    if (std::find(all.begin(), all.end(), line) == all.end()) all.push_back(line);
  }
  if (!all.empty() && !put_lines(system, all, from, deadline, why)) return false;
  // Gone for good or not, the lines are in: a waiting file that comes back
  // after a power cut is put in again, and every line found there. One
  // without a whole line (cut before its first was on the disk) goes too.
  std::string ignored;
  system.remove(kWaitingLines, &ignored);
  return true;
}

bool keep_waiting(NightSystem& system, const std::vector<std::string>& lines, std::string* why) {
  std::vector<std::string> waiting;
  if (!waiting_lines(system, waiting, why)) return false;
  std::string text;
  for (const std::string& line : lines) {
    if (std::find(waiting.begin(), waiting.end(), line) == waiting.end()) {
      text += line + std::string(kLineEnd);
    }
  }
  if (text.empty()) return true;
  FileStatus status;
  if (!system.file_status(kWaitingLines, status, why)) return false;
  int handle = -1;
  bool made = status.kind != FileKind::kPlain;
  bool kept =
      made ? system.remove_tree(kWaitingLines, why) && system.create(kWaitingLines, handle, why)
           : system.open_for_append(kWaitingLines, handle, why);
  if (!kept) return false;
  std::uint64_t size = 0, whole = 0;
  for (const std::string& line : waiting) whole += line.size() + kLineEnd.size();
  // A last line cut short by a crash is none: it goes.
  kept = made ||
         (system.size(handle, size, why) && (size == whole || system.truncate(handle, whole, why)));
  // Power cut: the lines (every rule), and a new file's name (strict), are
  // on the disk before the record they come from goes.
  kept = kept && system.write(handle, text, why) && system.sync(handle, why);
  kept = system.close(handle, kept ? why : nullptr) && kept;
  return kept && (!made || system.sync_directory("", why));
}

bool history_size_for_record(NightSystem& system, std::optional<std::uint64_t>& size,
                             std::string* why) {
  size.reset();
  FileStatus status;
  if (!look_at_history(system, status, why)) return false;
  if (status.kind != FileKind::kPlain) return true;
  // A history there that cannot be opened now (on Windows, a program that
  // shares nothing holds it): its line waits until it can.
  int handle = -1;
  std::uint64_t length = 0;
  bool headed = false;
  std::string ignored;
  if (!open_history(system, handle, length, headed, &ignored)) return true;
  close_reader(system, handle);
  if (headed) size = length;
  return true;
}

bool holds_line(NightSystem& system, const std::string& line, bool& held, std::string* why) {
  held = false;
  std::vector<std::string> waiting;
  if (!waiting_lines(system, waiting, why)) return false;
  if (std::find(waiting.begin(), waiting.end(), line) != waiting.end()) {
    held = true;
    return true;
  }
  FileStatus status;
  if (!look_at_history(system, status, why)) return false;
  if (status.kind != FileKind::kPlain) return true;
  int handle = -1;
  std::uint64_t size = 0;
  bool headed = false;
  if (!open_history(system, handle, size, headed, why)) return false;
  std::uint64_t back = kLookBack + line.size() + kLineEnd.size();
  std::vector<bool> there(1, false);
  HistoryEnd end;
  bool found = find_lines(system, handle, size, size > back ? size - back : 0, {line},
                          Deadline::after(std::chrono::seconds(5)), there, end, why);
  close_reader(system, handle);
  held = there[0];
  return found;
}

bool read_history(NightSystem& system, const Deadline& deadline, const LineReader::Each& each,
                  std::string* why) {
  FileStatus status;
  if (!system.file_status(kNightlyLog, status, why)) return false;
  if (status.kind != FileKind::kPlain) return true;
  int handle = -1;
  if (!system.open(kNightlyLog, false, handle, why)) return false;
  std::uint64_t size = 0;
  LineReader reader(each);
  bool read = system.size(handle, size, why) &&
              read_through(system, handle, 0, size, deadline, Pass::kWhole, reader, why);
  close_reader(system, handle);
  return read;
}

bool trim_history(NightSystem& system, const Deadline& deadline, std::string* why) {
  FileStatus status;
  if (!look_at_history(system, status, why)) return false;
  // Too short to hold that many nights: nothing to count.
  if (status.kind != FileKind::kPlain || status.size < kHistoryRewriteAt * kShortestLine) {
    return true;
  }
  int old = -1;
  std::uint64_t size = 0, lines = 0;
  bool headed = false;
  if (!open_history(system, old, size, headed, why)) return false;
  LineReader counter([&lines](const LineReader::Line& line) {
    lines += line.size > 0;
    return true;
  });
  bool counted = read_through(system, old, 0, size, deadline, Pass::kWhole, counter, why);
  std::uint64_t nights = lines - (headed && lines > 0 ? 1 : 0);
  if (!counted || !headed || nights <= kHistoryRewriteAt) {
    close_reader(system, old);
    return counted;
  }
  return write_anew(system, old, size, headed, nights - kHistoryNights, {}, deadline, why);
}
