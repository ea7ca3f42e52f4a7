#include "host/cursor_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* answer;
  bool parsed;
  int row;
  int column;
};

const Case kCases[] = {
    {"\x1b[1;1R", true, 1, 1},
    {"\x1b[25;80R", true, 25, 80},
    {"\x1b[012;007R", true, 12, 7},
    {"\x1b[0;5R", false},  // rows and columns count from 1
    {"\x1b[5;0R", false},
    {"\x1b[;5R", false},  // a number missing
    {"\x1b[5;R", false},
    {"\x1b[5R", false},     // no separator
    {"\x1b[5;5", false},    // not yet whole
    {"\x1b[5;5Rx", false},  // more after the end
    {"[5;5R", false},       // no escape
    {"\x1bO5;5R", false},   // another sequence
    {"\x1b[5;5;5R", false},
    {"\x1b[99999999999;1R", false},  // would overflow
    {"", false},
};

TEST(CursorReport, ParsesOnlyWholeWellFormedAnswers) {
  for (const Case& c : kCases) {
    int row = -7, column = -7;
    EXPECT_EQ(parse_cursor_report(c.answer, row, column), c.parsed) << testing::PrintToString(std::string(c.answer));
    EXPECT_EQ(row, c.parsed ? c.row : -7) << testing::PrintToString(std::string(c.answer));
    EXPECT_EQ(column, c.parsed ? c.column : -7) << testing::PrintToString(std::string(c.answer));
  }
}

}  // namespace
