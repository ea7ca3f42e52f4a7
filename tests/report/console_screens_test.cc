#include "report/console_screens.h"

#include <gtest/gtest.h>

#include <string>

#include "console/text_screen.h"
#include "report/report_files.h"
#include "support/memory_host.h"
#include "support/screen_rows.h"

namespace {

// `text` placed at `column` of an otherwise blank row.
std::string placed(int column, const std::string& text) {
  std::string row(kScreenColumns, ' ');
  row.replace(column - 1, text.size(), text);
  return row;
}

const std::string kBlank(kScreenColumns, ' ');
const std::string kOld(kScreenColumns, '.');

struct Screens : ::testing::Test {
  MemoryHost host;
  TextScreen screen{console(host)};
  static MemoryHost& console(MemoryHost& host) {
    host.stdout_console = true;
    return host;
  }
  void expect_cursor(int row, int column) {
    EXPECT_EQ(screen.cursor_row(), row);
    EXPECT_EQ(screen.cursor_column(), column);
  }
};

TEST_F(Screens, EachPointLeavesTheScreenItsFollowerExpects) {
  show_banner(screen);
  for (int row : {1, 2, 8, 10, 25}) EXPECT_EQ(row_text(screen, row), kBlank) << row;
  const int credit_columns[] = {30, 29, 30, 30, 30};
  const std::size_t credit_lengths[] = {21, 27, 23, 20, 19};
  for (int i = 0; i < 5; ++i) {
    std::string row = row_text(screen, 3 + i);
    int column = credit_columns[i];
    EXPECT_EQ(row.substr(0, column - 1), std::string(column - 1, ' ')) << i;
    EXPECT_NE(row[column - 1], ' ') << i;
    EXPECT_NE(row[column + credit_lengths[i] - 2], ' ') << i;
    EXPECT_EQ(row.substr(column + credit_lengths[i] - 1),
              std::string(81 - column - credit_lengths[i], ' '))
        << i;
  }
  EXPECT_EQ(row_text(screen, 9), std::string(80, '\xC4'));
  for (int row = 1; row <= 10; ++row) EXPECT_TRUE(row_has_attribute(screen, row, 31)) << row;
  EXPECT_TRUE(row_has_attribute(screen, 25, 31));
  for (int row = 11; row <= 24; ++row) EXPECT_EQ(row_text(screen, row), kOld) << row;
  expect_cursor(10, 1);
  const ScreenGrid banner = screen.grid();

  show_status(screen);
  EXPECT_EQ(row_text(screen, 11), placed(34, "KESTIV REPORT"));
  EXPECT_EQ(row_text(screen, 13), placed(32, "OPENING ACTIVITY.LOG"));
  for (int row : {10, 12, 14, 19, 24, 25}) EXPECT_EQ(row_text(screen, row), kBlank) << row;
  for (int row = 10; row <= 25; ++row) EXPECT_TRUE(row_has_attribute(screen, row, 32)) << row;
  for (int row = 1; row <= 9; ++row)
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(screen.grid().at(row, c), banner.at(row, c));
  expect_cursor(14, 1);

  clear_status_window(screen);
  for (int row = 10; row <= 25; ++row) {
    EXPECT_EQ(row_text(screen, row), kBlank) << row;
    EXPECT_TRUE(row_has_attribute(screen, row, 32)) << row;
  }
  expect_cursor(10, 1);

  ActivityTally tally;
  show_summary(screen, tally);
  EXPECT_EQ(
      row_text(screen, 12),
      "            Total Calls       :     0     Sysop Paged       :     0" + std::string(13, ' '));
  EXPECT_EQ(
      row_text(screen, 18),
      "            Doors Entered     :     0     Bulletins Read    :     0" + std::string(13, ' '));
  for (int row : {10, 11, 19, 24, 25}) EXPECT_EQ(row_text(screen, row), kBlank) << row;
  for (int row = 10; row <= 25; ++row) EXPECT_TRUE(row_has_attribute(screen, row, 32)) << row;
  expect_cursor(19, 1);

  restore_screen(screen);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(row_text(screen, row), kBlank) << row;
    EXPECT_TRUE(row_has_attribute(screen, row, 15)) << row;
  }
  expect_cursor(1, 1);
  EXPECT_EQ(host.output, "");
}

TEST_F(Screens, SummaryFieldsAreTheCountFieldsInTheirColumns) {
  ActivityTally tally;
  tally.total_calls = 12345;
  tally.sysop_paged = 2.5f;      // an exact half away from zero
  tally.new_mail_read = 100000;  // wider than the field
  tally.marked_mail_read = 7;
  tally.average_cps = 1e12f;  // the widest form
  tally.dl_ratio_warnings = 99999;
  show_status(screen);
  clear_status_window(screen);
  show_summary(screen, tally);
  for (int i = 0; i < 7; ++i) {
    const StatisticRow& row = kStatisticRows[i];
    std::string expected = std::string(row.left_label) + format_count_field(tally.*row.left) +
                           "   " + std::string(row.right_label) +
                           format_count_field(tally.*row.right);
    ASSERT_LE(expected.size(), 77u);
    EXPECT_EQ(row_text(screen, 12 + i), expected + std::string(80 - expected.size(), ' ')) << i;
  }
  EXPECT_EQ(row_text(screen, 12).substr(32, 5), "12345");
  EXPECT_EQ(row_text(screen, 12).substr(62, 5), "    3");
  EXPECT_EQ(row_text(screen, 13).substr(32, 7), "%100000");
  EXPECT_EQ(row_text(screen, 13).substr(64, 5), "    7");  // pushed two columns right
  expect_cursor(19, 1);
}

TEST(ConsoleScreensStream, StandardOutputGetsTheTextLines) {
  MemoryHost host;  // standard output is a file
  TextScreen screen(host);
  ActivityTally tally;
  show_banner(screen);
  EXPECT_TRUE(row_has_attribute(screen, 1, 31));
  EXPECT_TRUE(row_has_attribute(screen, 24, 31));  // the window stays at rows 1 to 24
  show_status(screen);
  clear_status_window(screen);
  EXPECT_TRUE(row_has_attribute(screen, 1, 32));
  show_summary(screen, tally);
  restore_screen(screen);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(row_text(screen, row), kBlank) << row;
    EXPECT_TRUE(row_has_attribute(screen, row, 15)) << row;
  }

  const std::string& out = host.output;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "text after the last line end";
    lines.push_back(out.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 5u + 2u + 1u + 2u + 2u + 7u);
  const std::size_t credit_lengths[] = {21, 27, 0, 23, 20, 0, 19};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[i].size(), credit_lengths[i]) << i;
  EXPECT_EQ(lines[7], std::string(80, '\xC4'));
  EXPECT_EQ(lines[8], "KESTIV REPORT");
  EXPECT_EQ(lines[9], "OPENING ACTIVITY.LOG");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[12], "            Total Calls       :     0     Sysop Paged       :     0");
  for (int i = 12; i < 19; ++i) EXPECT_EQ(lines[i].size(), 67u) << i;
}

}  // namespace
