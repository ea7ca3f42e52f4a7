// The trend bulletin of a board's history, for the tests and the pictures:
//   trend_sample HISTORY CONFIGURATION "YYYY-MM-DD HH:MM:SS" FOLDER
// draws it as the night of that date and time would: reads the history (KESTIV-NIGHTLY.LOG; a
// missing one is an empty history) in small pieces, as a night may, takes the board's name from the
// configuration (KESTIV.CFG) as kestiv does, and writes KESTREND.BBS and
// KESTREND.SCR into FOLDER. Exit status 2 on a wrong call or a file that
// cannot be read or written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "contract/board_heading.h"
#include "history/line_reader.h"
#include "history/trend_bulletin.h"
#include "history/trend_days.h"

namespace {

bool write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: trend_sample HISTORY CONFIGURATION \"YYYY-MM-DD HH:MM:SS\" FOLDER\n";
    return 2;
  }
  std::optional<TrendDays> days = TrendDays::ending_with_night(argv[3]);
  if (!days) {
    std::cerr << "trend_sample: " << argv[3] << " is no date and time\n";
    return 2;
  }
  std::ifstream history(argv[1], std::ios::binary);
  LineReader reader([&days](const LineReader::Line& line) {
    days->take_line(line.text);
    return true;
  });
  char piece[1000];  // an odd size, so pieces end inside lines
  while (history.read(piece, sizeof piece) || history.gcount() > 0) {
    reader.take(std::string_view(piece, static_cast<std::size_t>(history.gcount())));
  }
  reader.end();
  std::ifstream config_file(argv[2], std::ios::binary);
  if (!config_file) {
    std::cerr << "trend_sample: cannot read " << argv[2] << "\n";
    return 2;
  }
  std::string config((std::istreambuf_iterator<char>(config_file)),
                     std::istreambuf_iterator<char>());
  TrendBulletin bulletin = draw_trend_bulletin(*days, board_name_in(config).value_or(""));
  std::string folder = argv[4];
  if (!write_file(folder + "/" + kTrendPlainName, bulletin.plain) ||
      !write_file(folder + "/" + kTrendColourName, bulletin.colour)) {
    std::cerr << "trend_sample: cannot write in " << folder << "\n";
    return 2;
  }
  return 0;
}
