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

namespace {

// kestiv's rules a byte at a time, for the count to be held against.
struct Reference {
  std::uint64_t calls = 0;
  bool open = false;
};
Reference by_bytes(std::string data) {
  data = data.substr(0, data.find('\x1a'));
  Reference seen;
  std::string line;
  bool after_end = false;
  for (char c : data) {
    if (after_end && c == '\n') {
      after_end = false;
      continue;
    }
    after_end = false;
    if (c == '\r') {
      seen.calls += line.find(kCallPhrase) != std::string::npos;
      line.clear();
      seen.open = false;
      after_end = true;
    } else if (c != '\0') {
      line += c;
      seen.open = true;
    }
  }
  seen.calls += line.find(kCallPhrase) != std::string::npos;
  return seen;
}

TEST(CallLines, AnyDataCutAnywhereIsCountedAsKestivReadsIt) {
  // Data of the bytes the rules turn on, cut into pieces of every size.
  const char bytes[] = {']', ' ', '-', 'x', '\r', '\n', '\0', '\x1a'};
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 20000; ++round) {
    std::string data;
    std::size_t size = next() % 40;
    bool rare = next() % 4 == 0;  // bytes 0 and 26 in a quarter of them
    for (std::size_t i = 0; i < size; ++i) data += bytes[next() % (rare ? 8 : 6)];
    if (next() % 3 == 0) data.insert(next() % (data.size() + 1), "] - ");
    CallLines lines;
    std::string shown;
    for (std::size_t at = 0; at < data.size();) {
      std::size_t piece = 1 + next() % 9;
      lines.add(std::string_view(data).substr(at, piece));
      at += piece;
    }
    Reference want = by_bytes(data);
    for (char c : data)
      shown += c == '\r'     ? "\\r"
               : c == '\n'   ? "\\n"
               : c == '\0'   ? "\\0"
               : c == '\x1a' ? "^Z"
                             : std::string(1, c);
    ASSERT_EQ(lines.calls(), want.calls) << shown;
    ASSERT_EQ(lines.line_open(), want.open) << shown;
  }
}

}  // namespace
