#include "report/statistic_rows.h"

#include <cmath>
#include <cstdio>

const StatisticRow kStatisticRows[7] = {
    {"            Total Calls       : ", &ActivityTally::total_calls,
     "  Sysop Paged       : ", &ActivityTally::sysop_paged},
    {"            New Mail Read     : ", &ActivityTally::new_mail_read,
     "  Marked Mail Read  : ", &ActivityTally::marked_mail_read},
    {"            Total Msgs Left   : ", &ActivityTally::total_msgs_left,
     "  Arcs/ZIPs Viewed  : ", &ActivityTally::archives_viewed},
    {"            Total No. of DL's : ", &ActivityTally::total_downloads,
     "  Total Uploads     : ", &ActivityTally::total_uploads},
    {"            New Files Searched: ", &ActivityTally::new_files_searched,
     "  Viewed File Stats : ", &ActivityTally::viewed_file_stats},
    {"            DL Ratio Warnings : ", &ActivityTally::dl_ratio_warnings,
     "  Average CPS Rate  : ", &ActivityTally::average_cps},
    {"            Doors Entered     : ", &ActivityTally::doors_entered,
     "  Bulletins Read    : ", &ActivityTally::bulletins_read},
};

std::string format_count_field(float value) {
  double v = value;
  bool negative = v < 0;
  double magnitude = std::round(std::fabs(v));  // an exact half goes away from zero
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.0f", magnitude);
  std::string number = digits;
  std::size_t width = number.size() + (negative ? 1 : 0);
  std::string sign = negative ? "-" : "";

  if (width <= 5) return std::string(5 - width, ' ') + sign + number;
  if (width <= 9) return "%" + sign + number;

  // Four significant digits and a power of ten; the first dropped digit
  // rounds up from 5.
  int power = static_cast<int>(number.size()) - 4;
  int leading = std::stoi(number.substr(0, 4));
  if (number[4] >= '5') ++leading;
  if (leading == 10000) {
    leading = 1000;
    ++power;
  }
  char scaled[32];
  std::snprintf(scaled, sizeof scaled, "%04dE%c%02d", leading, power < 0 ? '-' : '+',
                power < 0 ? -power : power);
  return std::string("%") + (negative ? "-" : " ") + scaled;
}
