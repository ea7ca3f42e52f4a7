#include "contract/bulletin_rows.h"

#include <gtest/gtest.h>

#include "report/activity_tally.h"
#include "report/report_files.h"
#include "report/statistic_rows.h"

namespace {

// A tally whose every figure differs, so that a figure read from the wrong
// place shows.
ActivityTally distinct_tally(float first) {
  ActivityTally tally;
  float value = first;
  for (const StatisticRow& row : kStatisticRows) {
    tally.*row.left = value++;
    tally.*row.right = value++;
  }
  return tally;
}

// The figures as kestiv formats them, row by row.
BulletinFigures shown(const ActivityTally& tally) {
  BulletinFigures figures;
  std::size_t i = 0;
  for (const StatisticRow& row : kStatisticRows) {
    for (float value : {tally.*row.left, tally.*row.right}) {
      std::string field = format_count_field(value);
      figures[i++] = field.substr(field.find_first_not_of(' '));
    }
  }
  return figures;
}

TEST(BulletinRows, TheNightReadsBackTheFiguresKestivWrote) {
  struct Case {
    const char* what;
    ActivityTally tally;
  };
  ActivityTally large = distinct_tally(0);
  large.total_calls = 123456;    // "%123456"
  large.bulletins_read = 2.5e9;  // "% 2500E+06"
  const Case cases[] = {
      {"an empty log", ActivityTally()},
      {"every figure its own", distinct_tally(1)},
      {"five digits", distinct_tally(99980)},
      {"figures past the field", large},
  };
  const std::string heading = centre_heading("Night Owl BBS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_last_figures(plain_bulletin(heading, c.tally));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, shown(c.tally));
  }
  auto read = read_last_figures(plain_bulletin(heading, large));
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0], "%123456");
  EXPECT_EQ((*read)[13], "% 2500E+06");
}

TEST(BulletinRows, TheLastBulletinOfAFileCounts) {
  const std::string heading = centre_heading("Night Owl BBS");
  std::string file = plain_bulletin(heading, distinct_tally(1)) +
                     plain_bulletin(heading, distinct_tally(500)) + "\x1a";
  // The file's end, cut in the middle of the older bulletin.
  std::string tail = file.substr(file.size() - 2500);
  auto read = read_last_figures(tail);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, shown(distinct_tally(500)));
}

TEST(BulletinRows, RowsNotWholeGiveNoFigures) {
  const std::string bulletin = plain_bulletin(centre_heading("BBS"), distinct_tally(1));
  const std::size_t last_row_end =
      bulletin.find("\r\n", bulletin.find(kBulletinRows[6].left_label));
  // Cut anywhere before the last row ends: no figures, never wrong ones.
  for (std::size_t cut = 0; cut <= last_row_end; ++cut) {
    ASSERT_FALSE(read_last_figures(bulletin.substr(0, cut))) << "cut at " << cut;
  }
  EXPECT_TRUE(read_last_figures(bulletin.substr(0, last_row_end + 2)));
  std::string renamed = bulletin;
  renamed.replace(renamed.find("Doors Entered"), 5, "Gates");
  EXPECT_FALSE(read_last_figures(renamed));
  EXPECT_FALSE(read_last_figures(colour_bulletin(centre_heading("BBS"), distinct_tally(1))));
}

}  // namespace
