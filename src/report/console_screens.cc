#include "report/console_screens.h"

#include <string>
#include <string_view>

#include "console/text_screen.h"
#include "contract/call_sites.h"
#include "report/statistic_rows.h"

namespace {

// The five credit lines of the banner and where each starts.
struct CreditLine {
  std::string_view text;
  int row;
  int column;
  bool space_after;  // one more line end after it
};

constexpr CreditLine kCreditLines[5] = {
    {"KESTIV Board Reporter", 3, 30, false},   {"Statistics for your BBS log", 4, 29, true},
    {"Made by the KESTIV team", 5, 30, false}, {"Free for every board", 6, 30, true},
    {"Run it every night.", 7, 30, false},
};
static_assert(kCreditLines[0].text.size() == 21 && kCreditLines[1].text.size() == 27 &&
              kCreditLines[2].text.size() == 23 && kCreditLines[3].text.size() == 20 &&
              kCreditLines[4].text.size() == 19);

// The summary's right pictures stand 3 columns further right than the
// bulletins' right labels.
constexpr std::string_view kRightPictureIndent = "   ";

void place_line(TextScreen& screen, CallSite where, int row, int column, std::string_view text) {
  screen.move_cursor(row, column, where);
  screen.write_text(text);
  screen.end_line();
}

}  // namespace

void show_banner(TextScreen& screen) {
  screen.set_window(1, 10, kDrawBanner);
  screen.set_colours(15, 1, kDrawBanner);
  screen.clear_window();
  for (const CreditLine& line : kCreditLines) {
    place_line(screen, kDrawBanner, line.row, line.column, line.text);
    if (line.space_after) screen.end_line();
  }
  place_line(screen, kDrawBanner, 9, 1, std::string(80, '\xC4'));
}

void show_status(TextScreen& screen) {
  screen.set_window(10, 25, kDrawStatus);
  screen.set_colours(0, 2, kDrawStatus);
  screen.clear_window();
  place_line(screen, kDrawStatus, 11, 34, "KESTIV REPORT");
  place_line(screen, kDrawStatus, 13, 32, "OPENING ACTIVITY.LOG");
}

void clear_status_window(TextScreen& screen) {
  screen.clear_window();
}

void show_summary(TextScreen& screen, const ActivityTally& tally) {
  screen.end_line();
  screen.end_line();
  for (const StatisticRow& row : kStatisticRows) {
    screen.write_picture(std::string(row.left_label) + format_count_field(tally.*row.left));
    screen.write_picture(std::string(kRightPictureIndent) + std::string(row.right_label) +
                         format_count_field(tally.*row.right));
    screen.end_line();
  }
}

void restore_screen(TextScreen& screen) {
  screen.set_window(1, 25, kClearScreen);
  screen.set_colours(15, 0, kClearScreen);
  screen.clear_window();
}
