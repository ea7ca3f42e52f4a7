#include "nightly/night_history.h"

#include <functional>

#include "nightly/board_files.h"
#include "nightly/figure_count.h"
#include "nightly/file_steps.h"
#include "nightly/whole_files.h"

namespace {

const char kHistoryBeingWritten[] = "KESTIV-NIGHTLY.LOG.NEW";
constexpr std::string_view kLineEnd = "\r\n";
// "YYYY-MM-DD HH:MM:SS  " before a line of the earlier kind.
constexpr std::size_t kOldDateTime = 19;
// How much of the history is read at a time.
constexpr std::uint64_t kPiece = 64 * 1024;
// No night's line is shorter: the date and time, 16 commas and CR LF.
constexpr std::uint64_t kShortestLine = kOldDateTime + 16 + 2;

// Whether the line starts with a date and time and then `after`.
bool is_dated(std::string_view line, std::string_view after) {
  if (line.size() < kOldDateTime + after.size() ||
      line.substr(kOldDateTime, after.size()) != after) {
    return false;
  }
  for (std::size_t i = 0; i < kOldDateTime; ++i) {
    char c = line[i];
    bool digit = c >= '0' && c <= '9';
    char separator = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
    if (separator ? c != separator : !digit) return false;
  }
  return true;
}

std::string heading_line() {
  return history_heading() + std::string(kLineEnd);
}

// Calls `each` with every line of the open file, without its line end, a
// piece at a time. False, with the reason, when it cannot be read.
bool for_each_line(NightSystem& system, int handle, std::uint64_t size,
                   const std::function<bool(std::string_view)>& each, std::string* why) {
  std::string rest;
  for (std::uint64_t at = 0; at < size; at += kPiece) {
    std::string piece;
    if (!system.read(handle, at, std::min(kPiece, size - at), piece, why)) return false;
    rest += piece;
    std::size_t start = 0;
    for (std::size_t end = rest.find('\n'); end != std::string::npos;
         end = rest.find('\n', start)) {
      std::string_view line(rest.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!each(line)) return true;
      start = end + 1;
    }
    rest.erase(0, start);
  }
  if (!rest.empty()) {
    std::string_view line(rest);
    if (line.ends_with('\r')) line.remove_suffix(1);
    each(line);
  }
  return true;
}

// What stands at the history's name, refused where it is a directory.
bool look_at_history(NightSystem& system, FileStatus& status, std::string* why) {
  if (!system.file_status(kNightlyLog, status, why)) return false;
  if (status.kind != FileKind::kDirectory) return true;
  *why = "it is a directory";
  return false;
}

// Whether the open history starts with this kind's heading.
bool has_heading(NightSystem& system, int handle, bool& headed, std::string* why) {
  std::string start;
  std::string heading = heading_line();
  if (!system.read(handle, 0, heading.size(), start, why)) return false;
  headed = start == heading;
  return true;
}

// The history written anew: its nights, converted where it had no heading,
// from the `skip`+1st on, then `line` where one is given; it then takes the
// history's name (with the permission bits of the old one, or of KESTIV.BBS
// for a first one).
bool write_anew(NightSystem& system, int old, std::uint64_t old_size, bool headed,
                std::uint64_t skip, const std::string* line, std::string* why) {
  int model = old;
  if (model < 0) {
    FileStatus bulletin;
    std::string ignored;
    if (system.file_status(kBulletins[0], bulletin, &ignored) &&
        bulletin.kind == FileKind::kPlain && !system.open(kBulletins[0], false, model, &ignored)) {
      model = -1;
    }
  }
  int made = -1;
  bool written = system.remove_tree(kHistoryBeingWritten, why) &&
                 system.create(kHistoryBeingWritten, made, why);
  std::string out = heading_line();
  std::uint64_t night = 0;
  bool first = true;
  auto each = [&](std::string_view text) {
    bool is_heading = first && headed;
    first = false;
    if (is_heading || text.empty()) return true;
    if (night++ < skip) return true;
    out += headed ? with_plain_figures(text) : converted_history_line(text);
    out += kLineEnd;
    if (out.size() < kPiece) return true;
    written = system.write(made, out, why);
    out.clear();
    return written;
  };
  if (written && old >= 0) written = for_each_line(system, old, old_size, each, why) && written;
  if (written && line) out += *line + std::string(kLineEnd);
  written = written && system.write(made, out, why) && system.sync(made, why) &&
            (model < 0 || system.give_mode(model, kHistoryBeingWritten, why));
  if (made >= 0) written = system.close(made, written ? why : nullptr) && written;
  // Closed first: on Windows a file held open is not replaced.
  if (model >= 0 && model != old) close_reader(system, model);
  return written;
}

// The directory a mark's name is in ("" for the board).
std::string ready_directory(const std::string& name) {
  std::size_t slash = name.find('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

// Renames the history written anew over the old one. Where that fails, the
// new one goes, unless a committed night's mark says it is whole and to be
// renamed by the step done again.
bool take_new_history(NightSystem& system, bool written, std::string* why, bool marked = false) {
  bool taken = written && system.rename(kHistoryBeingWritten, kNightlyLog, true, why) &&
               system.sync_directory("", why);
  std::string ignored;
  if (!taken && !marked) system.remove_tree(kHistoryBeingWritten, &ignored);
  return taken;
}

// The history written anew with `line`. With a `ready` mark (a committed
// night's, in its staging directory), the step can be done again and tells
// whether it was: the mark is made once the new history is whole and on the
// disk, and before it takes the history's name; a mark without a new
// history means the name was taken.
bool rewrite_with(NightSystem& system, const std::string& line, const std::string* ready,
                  std::string* why) {
  FileStatus mark, made;
  if (ready && !system.file_status(*ready, mark, why)) return false;
  if (ready && mark.kind != FileKind::kMissing) {
    if (!system.file_status(kHistoryBeingWritten, made, why)) return false;
    if (made.kind == FileKind::kMissing) return true;
    return take_new_history(system, true, why, true);
  }
  FileStatus status;
  if (!look_at_history(system, status, why)) return false;
  int old = -1;
  std::uint64_t size = 0;
  bool headed = false;
  if (status.kind == FileKind::kPlain) {
    if (!system.open(kNightlyLog, false, old, why)) return false;
    bool asked = system.size(old, size, why) && has_heading(system, old, headed, why);
    if (!asked) {
      close_reader(system, old);
      return false;
    }
  }
  bool written = write_anew(system, old, size, headed, 0, &line, why);
  close_reader(system, old);
  // Once the mark may stand, the new history stays for the step done again.
  bool marked = false;
  if (written && ready) {
    int handle = -1;
    marked = system.remove_tree(*ready, why) && system.create(*ready, handle, why);
    written =
        marked && system.close(handle, why) && system.sync_directory(ready_directory(*ready), why);
  }
  return take_new_history(system, written, why, marked);
}

// Appends `line` to the history, cut back to `at` first; a failed write is
// cut back again, so no torn line stays.
bool append_at(NightSystem& system, const std::string& line, std::uint64_t at, std::string* why) {
  int handle = -1;
  if (!system.open_for_append(kNightlyLog, handle, why)) return false;
  std::uint64_t size = 0;
  bool appended =
      system.size(handle, size, why) && (size == at || system.truncate(handle, at, why));
  // A last line left without its end (by another program) keeps its own.
  std::string last;
  appended = appended && (at == 0 || system.read(handle, at - 1, 1, last, why));
  if (appended) {
    std::string text = last.empty() || last == "\n" ? line : std::string(kLineEnd) + line;
    appended = system.write(handle, text + std::string(kLineEnd), why) && system.sync(handle, why);
    std::string ignored;
    if (!appended) system.truncate(handle, at, &ignored);
  }
  return system.close(handle, appended ? why : nullptr) && appended;
}

}  // namespace

std::string history_heading() {
  std::string heading = "Date and time,Status";
  for (const BulletinRow& row : kBulletinRows) {
    for (std::string_view label : {row.left_label, row.right_label}) {
      heading += ',';
      heading += figure_name(label);
    }
  }
  heading += ",Line";
  return heading;
}

std::string history_line(std::string_view date_time, int status, const BulletinFigures* figures,
                         std::string_view said) {
  std::string line(date_time);
  line += ',';
  if (status >= 0) line += std::to_string(status);
  for (std::size_t i = 0; i < std::tuple_size_v<BulletinFigures>; ++i) {
    line += ',';
    if (figures) line += plain_figure((*figures)[i]);
  }
  line += ',';
  if (said.empty()) return line;
  line += '"';
  for (char c : said) {
    if (c == '"') line += '"';
    line += c >= ' ' && c <= '~' ? c : '?';
  }
  line += '"';
  return line;
}

std::string with_plain_figures(std::string_view line) {
  std::string out;
  // The date and time, the status, then the fourteen figures; the rest,
  // what the night said, as it stands.
  for (std::size_t field = 0; field < 16; ++field) {
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) break;
    std::string_view text = line.substr(0, comma);
    out += field >= 2 ? plain_figure(text) : std::string(text);
    out += ',';
    line.remove_prefix(comma + 1);
  }
  return out + std::string(line);
}

std::string converted_history_line(std::string_view line) {
  if (line.empty()) return "";
  if (is_dated(line, ",")) return with_plain_figures(line);
  if (!is_dated(line, "  ")) return history_line("", -1, nullptr, line);
  return history_line(line.substr(0, kOldDateTime), -1, nullptr, line.substr(kOldDateTime + 2));
}

bool history_size_for_record(NightSystem& system, std::optional<std::uint64_t>& size,
                             std::string* why) {
  size.reset();
  FileStatus status;
  if (!look_at_history(system, status, why)) return false;
  if (status.kind != FileKind::kPlain) return true;
  int handle = -1;
  // A history there that cannot be opened now (on Windows, a program that
  // shares nothing holds it): its line is put in by the committed step,
  // which opens it again and fails, keeping the record, until it can.
  std::string ignored;
  if (!system.open(kNightlyLog, false, handle, &ignored)) return true;
  bool headed = false;
  std::uint64_t length = 0;
  bool asked = system.size(handle, length, why) && has_heading(system, handle, headed, why);
  close_reader(system, handle);
  if (asked && headed) size = length;
  return asked;
}

bool put_in_history(NightSystem& system, const std::string& line,
                    const std::optional<std::uint64_t>& size, const std::string& ready,
                    std::string* why) {
  FileStatus status;
  if (!look_at_history(system, status, why)) return false;
  // One that has gone meanwhile (a sysop's doing) is made anew with it.
  if (!size || status.kind != FileKind::kPlain) return rewrite_with(system, line, &ready, why);
  int handle = -1;
  if (!system.open(kNightlyLog, false, handle, why)) return false;
  std::uint64_t now = 0;
  std::string there;
  std::string wanted = line + std::string(kLineEnd);
  bool asked = system.size(handle, now, why) &&
               (now <= *size || system.read(handle, *size, wanted.size(), there, why));
  close_reader(system, handle);
  if (!asked) return false;
  if (there == wanted) return true;
  // Shorter than the record says: cut by someone else; the line goes at
  // its end.
  return append_at(system, line, std::min(now, *size), why);
}

bool add_to_history(NightSystem& system, const std::string& line, std::string* why) {
  std::optional<std::uint64_t> size;
  if (!history_size_for_record(system, size, why)) return false;
  if (!size) return rewrite_with(system, line, nullptr, why);
  return append_at(system, line, *size, why);
}

bool trim_history(NightSystem& system, std::string* why) {
  FileStatus status;
  if (!look_at_history(system, status, why)) return false;
  // Too short to hold that many nights: nothing to count.
  if (status.kind != FileKind::kPlain || status.size < kHistoryRewriteAt * kShortestLine) {
    return true;
  }
  int old = -1;
  if (!system.open(kNightlyLog, false, old, why)) return false;
  std::uint64_t size = 0, lines = 0;
  bool headed = false;
  bool counted = system.size(old, size, why) && has_heading(system, old, headed, why) &&
                 for_each_line(
                     system, old, size,
                     [&](std::string_view text) { return lines += !text.empty(), true; }, why);
  std::uint64_t nights = lines - (headed && lines > 0 ? 1 : 0);
  if (!counted || !headed || nights <= kHistoryRewriteAt) {
    close_reader(system, old);
    return counted;
  }
  bool written = write_anew(system, old, size, headed, nights - kHistoryNights, nullptr, why);
  close_reader(system, old);
  return take_new_history(system, written, why);
}
