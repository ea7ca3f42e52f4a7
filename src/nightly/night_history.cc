#include "nightly/night_history.h"

#include <vector>

#include "nightly/board_files.h"
#include "nightly/whole_files.h"

namespace {

const char kHistoryBeingWritten[] = "KESTIV-NIGHTLY.LOG.NEW";
constexpr std::string_view kLineEnd = "\r\n";
// "YYYY-MM-DD HH:MM:SS  " before a line of the earlier kind.
constexpr std::size_t kOldDateTime = 19;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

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

// A line of a history without its heading as a line of this kind: one of
// the earlier kind converted, one of this kind (its heading lost) kept.
std::string converted(std::string_view line) {
  if (is_dated(line, ",")) return std::string(line);
  if (!is_dated(line, "  ")) return history_line("", -1, nullptr, line);
  return history_line(line.substr(0, kOldDateTime), -1, nullptr, line.substr(kOldDateTime + 2));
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
    if (figures) line += (*figures)[i];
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

std::string history_with(std::string_view text, std::string_view line) {
  std::vector<std::string_view> lines = lines_of(text);
  std::string heading = history_heading();
  std::vector<std::string> nights;
  bool earlier_kind = !lines.empty() && lines.front() != heading;
  for (std::size_t i = earlier_kind ? 0 : 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    nights.push_back(earlier_kind ? converted(lines[i]) : std::string(lines[i]));
  }
  nights.emplace_back(line);
  std::size_t first = nights.size() > kHistoryNights ? nights.size() - kHistoryNights : 0;
  std::string out = heading;
  out += kLineEnd;
  for (std::size_t i = first; i < nights.size(); ++i) {
    out += nights[i];
    out += kLineEnd;
  }
  return out;
}

bool history_holds(std::string_view text, std::string_view line) {
  for (std::string_view there : lines_of(text)) {
    if (there == line) return true;
  }
  return false;
}

FileId history_identity(NightSystem& system) {
  FileId id;
  std::uint64_t size = 0;
  if (!system.identify(kNightlyLog, id, size)) return FileId();
  return id;
}

bool add_to_history(NightSystem& system, const std::string& line, std::string* why,
                    const FileId* made_from) {
  // Only a plain file is read; anything else but a directory is replaced
  // itself, as a bulletin made afresh is, and nothing it points to is read.
  FileKind kind = system.kind(kNightlyLog);
  if (kind == FileKind::kDirectory) {
    *why = "it is a directory";
    return false;
  }
  std::string text;
  int model = -1;
  if (kind == FileKind::kPlain) {
    if (!system.open(kNightlyLog, false, model, why)) return false;
    bool read = system.read(model, 0, system.size(model), text, why);
    // A history that is the one the line was made from lacks it, whatever
    // like it it holds.
    bool finished =
        made_from && history_identity(system) != *made_from && history_holds(text, line);
    if (!read || finished) {
      system.close(model);
      return read;
    }
  } else if (system.kind(kBulletins[0]) == FileKind::kPlain) {
    std::string ignored;
    if (!system.open(kBulletins[0], false, model, &ignored)) model = -1;
  }
  bool written = write_whole_file(system, kHistoryBeingWritten, history_with(text, line), why) &&
                 (model < 0 || system.give_mode(model, kHistoryBeingWritten, why));
  // Closed first: on Windows a file held open is not replaced.
  if (model >= 0) system.close(model);
  bool added = written && system.rename(kHistoryBeingWritten, kNightlyLog, true, why) &&
               system.sync_directory("", why);
  std::string ignored;
  if (!added) system.remove(kHistoryBeingWritten, &ignored);
  return added;
}
