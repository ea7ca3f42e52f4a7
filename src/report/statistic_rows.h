#pragma once

#include <string>
#include <string_view>

#include "report/activity_tally.h"

// The statistics as both bulletins and the on-screen summary show them.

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
