#include "nightly/log_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(LogTail, ATailReadInPiecesHasABareLineFeedWhereverOneIs) {
  struct Case {
    std::vector<std::string_view> pieces;
    std::optional<char> before;
    bool bare;
    std::optional<std::uint64_t> end_of_data;
  };
  const Case cases[] = {
      {{""}, std::nullopt, false, std::nullopt},
      {{"one\r\ntwo\r\n"}, std::nullopt, false, std::nullopt},
      {{"one\ntwo\n"}, std::nullopt, true, std::nullopt},
      // Far past the start, and split between two pieces.
      {{std::string_view("one\r\n"), "two\r", "\nthree\nfour\n"}, std::nullopt, true, std::nullopt},
      // A lone line feed inside a line is the line's, as kestiv reads it.
      {{"one\r\n  23:59 run\n  by sysop\r\n"}, std::nullopt, false, std::nullopt},
      {{"one\r\n  23:59 run\n  by\n sysop\r\n"}, std::nullopt, true, std::nullopt},
      {{"one\r\ntwo\n"}, std::nullopt, false, std::nullopt},
      {{"one\n"}, std::nullopt, true, std::nullopt},
      {{"one\r", "\ntwo\r\n"}, std::nullopt, false, std::nullopt},
      // Lone line feeds in pieces apart: one line, or two ended between.
      {{"x\n", "y", "z\n"}, std::nullopt, true, std::nullopt},
      {{"x\n", "\r\n", "y\n"}, std::nullopt, false, std::nullopt},
      {{"x\ny\r", "z\n"}, std::nullopt, false, std::nullopt},
      // The byte before the tail: a line feed that ends the line before.
      {{"\ntwo\r\n"}, '\r', false, std::nullopt},
      {{"\ntwo\n\r\n"}, 'x', true, std::nullopt},
      {{"\ntwo\r\n"}, 'x', false, std::nullopt},
      // A byte 26 ends the data: what follows is not kestiv's to read.
      {{"one\r\n\x1a", "two\nthree\n"}, std::nullopt, false, 5},
      {{"one\r\n", "tw\x1ao\x1a"}, std::nullopt, false, 7},
      {{"one\n\x1a"}, std::nullopt, true, 4},
      {{"one\r\n\x1a\n\n\n"}, std::nullopt, false, 5},
  };
  for (const Case& c : cases) {
    TailScan scan(c.before);
    std::string all;
    for (std::string_view piece : c.pieces) {
      scan.add(piece);
      all += piece;
    }
    EXPECT_EQ(scan.has_bare_line_feed(), c.bare) << testing::PrintToString(all);
    EXPECT_EQ(scan.end_of_data(), c.end_of_data) << testing::PrintToString(all);
  }
}

}  // namespace
