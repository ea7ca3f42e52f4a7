#include "history/history_lines.h"

#include <algorithm>

#include "history/figure_count.h"

namespace {

// "YYYY-MM-DD HH:MM:SS  " before a line of the earlier kind.
constexpr std::size_t kOldDateTime = 19;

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

std::string closed_line_start(std::string_view start) {
  std::string line(start);
  // An odd number of quotes leaves the last field open; a quote added
  // closes it, whether the cut came inside the field or between the two
  // quotes of one written in it.
  if (std::count(line.begin(), line.end(), '"') % 2 != 0) line += '"';
  return line;
}
