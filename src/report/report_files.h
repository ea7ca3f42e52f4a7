#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "report/activity_tally.h"

class Host;
class OpenFiles;
class TextScreen;

// The board name preceded by P spaces: P = (80 - L) / 2 with an exact half
// going to the even neighbour, and 0 for a name of 80 bytes or more.
std::string centre_heading(std::string_view name);

// A statistic for the five-position count field: rounded to a whole number
// (an exact half away from zero) and right-aligned in 5 bytes; a number of 6
// to 9 positions as "%" and its digits; a longer one as "%", a space or "-",
// four significant digits, "E" and a signed two-digit power of ten.
std::string format_count_field(float value);

// A statistic row of the bulletins (and, with its own spacing, of the
// on-screen summary): a left and a right label text, each followed by its
// value's count field.
struct StatisticRow {
  std::string_view left_label;  // 32 bytes
  float ActivityTally::*left;
  std::string_view right_label;  // 22 bytes
  float ActivityTally::*right;
};
extern const StatisticRow kStatisticRows[7];

// The 57-byte line in the bottom box of both bulletins.
extern const std::string_view kCreditLine;

// The whole plain (KESTIV.BBS) and colour (KESTIV.SCR) bulletins: 24 lines,
// each ended by CR LF.
std::string plain_bulletin(std::string_view heading, const ActivityTally& tally);
std::string colour_bulletin(std::string_view heading, const ActivityTally& tally);

// Opens or creates a bulletin file for reading and writing, positioned at
// its first byte 26 within the last 128 bytes, or else at its end. Returns
// the host handle, recorded in `files`.
int open_for_append(Host& host, OpenFiles& files, const std::string& name,
                    std::source_location where = std::source_location::current());

// Appends one plain bulletin to KESTIV.BBS and one colour bulletin to
// KESTIV.SCR, clearing the status window first and showing the summary
// before the files are closed.
void write_report_files(Host& host, OpenFiles& files, TextScreen& screen,
                        std::string_view board_name, const ActivityTally& tally);
