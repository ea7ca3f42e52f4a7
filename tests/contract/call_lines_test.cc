#include "contract/call_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::uint64_t calls_in(const std::vector<std::string>& pieces) {
  CallLines lines;
  for (const std::string& piece : pieces) lines.add(piece);
  return lines.calls();
}

TEST(CallLines, CountsTheLinesThatHoldThePhraseAsKestivDoes) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> pieces;
    std::uint64_t calls;
  };
  const Case cases[] = {
      {{""}, 0},
      {{"[10:00] - Bob\r\n"}, 1},
      {{"[10:00] - Bob ] - twice\r\n"}, 1},  // a line counts once
      {{"[10:00] - Bob\r\n[10:01] - Al\r\nnone\r\n"}, 2},
      {{"[10:00] - Bob"}, 1},  // a last line without its end
      {{"[10:00] - Bob\r"}, 1},
      {{"[10:00]", " - Bob\r\n"}, 1},  // the phrase cut between pieces
      {{"[10:00] ", "-", " Bob\r\n"}, 1},
      {{"[10:00] -\r", "\n Bob\r\n"}, 0},           // a line's end between its bytes
      {{"[10:00]\0 -\0 Bob\r\n"s}, 1},              // bytes 0 are dropped
      {{"[10:00] - A\r\n\x1a[10:01] - B\r\n"}, 1},  // the data ends at byte 26
      {{"[10:00] - A\r\n", "\x1a", "[10:01] - B\r\n"}, 1},
      {{"[10:00] -", "\x1a Bob"}, 0},
      {{"[10:00] _ - Bob\r\n[10:00]-Al\r\n"}, 0},  // exact bytes only
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& piece : c.pieces) shown += piece + "|";
    EXPECT_EQ(calls_in(c.pieces), c.calls) << shown;
  }
}

TEST(CallLines, KnowsWhetherTheDataEndsInsideALine) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> pieces;
    bool open;
  };
  const Case cases[] = {
      {{""}, false},
      {{"a\r\n"}, false},
      {{"a\r", "\n"}, false},
      {{"a\r"}, false},
      {{"a\r\nb"}, true},
      {{"a\r", "\nb"}, true},
      {{"a\r\n\0"s}, false},
      {{"a\r\n\r\n"}, false},
      {{"a\r\nb\x1a\r\n"}, true},  // the data ends at byte 26
      {{"a"}, true},
  };
  for (const Case& c : cases) {
    CallLines lines;
    for (const std::string& piece : c.pieces) lines.add(piece);
    EXPECT_EQ(lines.line_open(), c.open) << c.pieces.size() << " " << c.pieces[0];
  }
}

}  // namespace
