#include "history/history_lines.h"

#include <gtest/gtest.h>

namespace {

const char kHeading[] =
    "Date and time,Status,Total Calls,Sysop Paged,New Mail Read,Marked Mail Read,Total Msgs "
    "Left,Arcs/ZIPs Viewed,Total No. of DL's,Total Uploads,New Files Searched,Viewed File "
    "Stats,DL Ratio Warnings,Average CPS Rate,Doors Entered,Bulletins Read,Line";

const BulletinFigures kFigures = {"60", "17", "33", "19",      "18",  "8",  "27",
                                  "10", "30", "12", "%123456", "297", "21", "% 1234E+07"};

TEST(HistoryLines, LinesHoldTheNightAsASpreadsheetReadsIt) {
  EXPECT_EQ(history_heading(), kHeading);
  struct Case {
    const char* what;
    std::string line;
    const char* expected;
  };
  const Case cases[] = {
      {"a good night", history_line("2026-12-25 03:00:01", 0, &kFigures, ""),
       "2026-12-25 03:00:01,0,60,17,33,19,18,8,27,10,30,12,123456,297,21,12340000000,"},
      {"a bad night", history_line("2026-12-26 03:00:02", 70, nullptr, "kestiv-nightly: x, y"),
       "2026-12-26 03:00:02,70,,,,,,,,,,,,,,,\"kestiv-nightly: x, y\""},
      {"quotes doubled", history_line("2026-12-26 03:00:02", 1, nullptr, "a \"b\""),
       "2026-12-26 03:00:02,1,,,,,,,,,,,,,,,\"a \"\"b\"\"\""},
      {"bytes outside ASCII", history_line("2026-12-26 03:00:02", 1, nullptr, "Caf\xc3\xa9\r\n\t"),
       "2026-12-26 03:00:02,1,,,,,,,,,,,,,,,\"Caf?????\""},
      {"no status", history_line("2026-12-26 03:00:02", -1, nullptr, "old"),
       "2026-12-26 03:00:02,,,,,,,,,,,,,,,,\"old\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
}

TEST(HistoryLines, FiguresOfTheEarlierFormAreWrittenAsPlainNumbersWhenTheHistoryIsWrittenAnew) {
  // Past the limit the history is written anew: a night's figures past the
  // count field, as an earlier night wrote them, come out as numbers; what
  // a night said stays as it was.
  std::string old = "2026-12-20 03:00:00,0,%385800,1,2,3,4,5,6,7,8,9,10,11,% 1234E+07,13,\"a, %1\"";
  EXPECT_EQ(with_plain_figures(old),
            "2026-12-20 03:00:00,0,385800,1,2,3,4,5,6,7,8,9,10,11,12340000000,13,\"a, %1\"");
  EXPECT_EQ(with_plain_figures("2026-12-20 03:00:00,1,,,,,,,,,,,,,,,\"x\""),
            "2026-12-20 03:00:00,1,,,,,,,,,,,,,,,\"x\"");
}

TEST(HistoryLines, ALineKeptAsItsStartIsClosed) {
  // Cut inside what the night said, and between the two quotes of one it
  // wrote: each reads as one closed line.
  EXPECT_EQ(closed_line_start("2026-12-25 04:30:00,1,,,,,,,,,,,,,,,\"abc"),
            "2026-12-25 04:30:00,1,,,,,,,,,,,,,,,\"abc\"");
  EXPECT_EQ(closed_line_start("x,\"a\"\"b\""), "x,\"a\"\"b\"");
  EXPECT_EQ(closed_line_start("x,\"a\"\""), "x,\"a\"\"\"");
  EXPECT_EQ(closed_line_start("x,1,"), "x,1,");
}

}  // namespace
