#include "nightly/log_tail.h"

#include <gtest/gtest.h>

namespace {

TEST(LogTail, AWholeLineEndsAtItsCarriageReturnAndTheLineFeedAfterIt) {
  struct Case {
    std::string_view data;
    std::uint64_t end;
  };
  const Case cases[] = {
      {"", 0},
      {"no line end yet", 0},
      {"one\r\n", 5},
      {"one\r\ntwo\r\nthr", 10},
      // A carriage return at the end may still get its line feed.
      {"one\r\ntwo\r", 5},
      {"one\r", 0},
      // A carriage return followed by anything else ends its line there.
      {"one\rtwo", 4},
      {"one\r\rtwo", 5},
      // A line feed alone ends nothing, as kestiv reads it.
      {"one\ntwo\n", 0},
      {"one\r\n\ntwo", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(end_of_whole_lines(c.data), c.end) << testing::PrintToString(std::string(c.data));
  }
}

TEST(LogTail, BareLineFeedsAreALogWithNoCarriageReturnAtAll) {
  EXPECT_TRUE(has_bare_line_feeds("one\ntwo\n"));
  EXPECT_FALSE(has_bare_line_feeds("one\r\ntwo\n"));
  EXPECT_FALSE(has_bare_line_feeds("one line without an end"));
  EXPECT_FALSE(has_bare_line_feeds(""));
}

}  // namespace
