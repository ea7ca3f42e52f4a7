#include "report/statistic_rows.h"

#include <cmath>
#include <cstdio>

#include "contract/bulletin_rows.h"

const StatisticRow kStatisticRows[7] = {
    {kBulletinRows[0].left_label, &ActivityTally::total_calls, kBulletinRows[0].right_label,
     &ActivityTally::sysop_paged},
    {kBulletinRows[1].left_label, &ActivityTally::new_mail_read, kBulletinRows[1].right_label,
     &ActivityTally::marked_mail_read},
    {kBulletinRows[2].left_label, &ActivityTally::total_msgs_left, kBulletinRows[2].right_label,
     &ActivityTally::archives_viewed},
    {kBulletinRows[3].left_label, &ActivityTally::total_downloads, kBulletinRows[3].right_label,
     &ActivityTally::total_uploads},
    {kBulletinRows[4].left_label, &ActivityTally::new_files_searched, kBulletinRows[4].right_label,
     &ActivityTally::viewed_file_stats},
    {kBulletinRows[5].left_label, &ActivityTally::dl_ratio_warnings, kBulletinRows[5].right_label,
     &ActivityTally::average_cps},
    {kBulletinRows[6].left_label, &ActivityTally::doors_entered, kBulletinRows[6].right_label,
     &ActivityTally::bulletins_read},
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
