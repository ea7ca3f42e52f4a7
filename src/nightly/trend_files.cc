#include "nightly/trend_files.h"

#include <set>

#include "contract/board_heading.h"
#include "history/trend_bulletin.h"
#include "nightly/board_files.h"
#include "nightly/file_steps.h"
#include "nightly/night_history.h"
#include "nightly/whole_files.h"

namespace {

// What KESTIV.CFG's first line needs at the most, with room to spare.
constexpr std::uint64_t kConfigurationRead = 4096;

// The days of the history and of the lines that wait for it. A waiting line
// the history holds already (put in, and its waiting file not yet gone) is
// counted once.
bool read_days(NightSystem& system, const Deadline& deadline, TrendDays& days, std::string* why) {
  std::string first_day = days.earliest_date();
  std::set<std::string> in_window;
  auto each = [&](const LineReader::Line& line) {
    days.take_line(line.text);
    if (line.text.substr(0, first_day.size()) >= first_day) in_window.emplace(line.text);
    return true;
  };
  std::vector<std::string> waiting;
  if (!read_history(system, deadline, each, why) || !waiting_lines(system, waiting, why)) {
    return false;
  }
  for (const std::string& line : waiting) {
    std::string_view start = std::string_view(line).substr(0, LineReader::kLineKept);
    if (in_window.count(std::string(start)) == 0) days.take_line(line);
  }
  return true;
}

// The board's name, as kestiv reads it; empty where kestiv could not.
bool read_board_name(NightSystem& system, std::string& name, std::string* why) {
  FileStatus configuration;
  if (!system.file_status(kConfiguration, configuration, why)) return false;
  if (configuration.kind != FileKind::kPlain) return true;
  int handle = -1;
  if (!system.open(kConfiguration, false, handle, why)) return false;
  std::string text;
  bool read = system.read(handle, 0, kConfigurationRead, text, why);
  close_reader(system, handle);
  name = board_name_in(text).value_or("");
  return read;
}

// A display file, whole and on the disk at `made`. It is read as kestiv's
// bulletins are (by the board's program under another user of its group,
// say): it takes KESTIV.BBS's permission bits, where there is one.
bool write_display_file(NightSystem& system, const std::string& made, const std::string& text,
                        std::string* why) {
  int model = -1;
  std::string ignored;
  FileStatus bulletin;
  if (system.file_status(kBulletins[0], bulletin, &ignored) && bulletin.kind == FileKind::kPlain &&
      !system.open(kBulletins[0], false, model, &ignored)) {
    model = -1;
  }
  bool written = write_whole_file(system, made, text, why) &&
                 (model < 0 || system.give_mode(model, made, why));
  close_reader(system, model);
  return written;
}

}  // namespace

bool write_trend_files(NightSystem& system, std::string_view tonight, const Deadline& deadline,
                       std::string* why) {
  auto days = TrendDays::ending_with_night(tonight);
  if (!days) {
    *why = "tonight's date and time " + std::string(tonight) + " are no time of the calendar";
    return false;
  }
  const std::string names[2] = {kTrendPlainName, kTrendColourName};
  // What stands at a name goes to a made one, which goes: only a bulletin
  // of the night's own may.
  for (const std::string& at : names) {
    FileStatus status;
    if (!system.file_status(at, status, why)) return false;
    if (status.kind == FileKind::kMissing || status.kind == FileKind::kPlain) continue;
    *why = at + " is not a plain file";
    return false;
  }
  std::string name;
  if (!read_days(system, deadline, *days, why) || !read_board_name(system, name, why)) return false;
  TrendBulletin bulletin = draw_trend_bulletin(*days, name);
  const std::string made[2] = {names[0] + ".NEW", names[1] + ".NEW"};
  bool written = write_display_file(system, made[0], bulletin.plain, why) &&
                 write_display_file(system, made[1], bulletin.colour, why) &&
                 put_pair_in_place(system, made, names, why);
  // Power cut (strict): the pair's names are on the disk before the night
  // says it is done.
  written = written && system.sync_directory("", why);
  // The made names are the step's own: what is left at them (the old pair,
  // or the new one that could not go in) goes, or the next time does.
  std::string ignored;
  for (const std::string& leftover : made) system.remove_tree(leftover, &ignored);
  return written;
}
