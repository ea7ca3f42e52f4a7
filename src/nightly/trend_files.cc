#include "nightly/trend_files.h"

#include "contract/board_heading.h"
#include "nightly/board_files.h"
#include "nightly/file_steps.h"
#include "nightly/trend_bulletin.h"
#include "nightly/whole_files.h"

namespace {

constexpr std::uint64_t kPiece = 64 * 1024;
// What KESTIV.CFG's first line needs at the most, with room to spare.
constexpr std::uint64_t kConfigurationRead = 4096;

// The history's days, read a piece at a time.
bool read_days(NightSystem& system, TrendDays& days, std::string* why) {
  FileStatus history;
  if (!system.file_status(kNightlyLog, history, why)) return false;
  if (history.kind != FileKind::kPlain) return true;
  int handle = -1;
  if (!system.open(kNightlyLog, false, handle, why)) return false;
  std::uint64_t size = 0;
  bool read = system.size(handle, size, why);
  for (std::uint64_t at = 0; read && at < size; at += kPiece) {
    std::string piece;
    read = system.read(handle, at, std::min(kPiece, size - at), piece, why);
    days.take_text(piece);
  }
  days.end_text();
  close_reader(system, handle);
  return read;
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

// A display file is read as kestiv's bulletins are (by the board's program
// under another user of its group, say): it takes KESTIV.BBS's permission
// bits, where there is one.
bool write_display_file(NightSystem& system, const std::string& name, const std::string& text,
                        std::string* why) {
  std::string being_written = name + ".NEW";
  int model = -1;
  std::string ignored;
  FileStatus bulletin;
  if (system.file_status(kBulletins[0], bulletin, &ignored) && bulletin.kind == FileKind::kPlain &&
      !system.open(kBulletins[0], false, model, &ignored)) {
    model = -1;
  }
  bool written = write_whole_file(system, being_written, text, why) &&
                 (model < 0 || system.give_mode(model, being_written, why));
  close_reader(system, model);
  written = written && system.rename(being_written, name, true, why);
  if (!written) system.remove_tree(being_written, &ignored);
  return written;
}

}  // namespace

bool write_trend_files(NightSystem& system, std::string_view tonight, std::string* why) {
  auto days = TrendDays::ending_on(tonight);
  if (!days) {
    *why = "tonight's date " + std::string(tonight) + " is no day of the calendar";
    return false;
  }
  std::string name;
  if (!read_days(system, *days, why) || !read_board_name(system, name, why)) return false;
  TrendBulletin bulletin = draw_trend_bulletin(*days, name);
  return write_display_file(system, kTrendPlainName, bulletin.plain, why) &&
         write_display_file(system, kTrendColourName, bulletin.colour, why) &&
         system.sync_directory("", why);
}
