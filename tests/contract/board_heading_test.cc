#include "contract/board_heading.h"

#include <gtest/gtest.h>

#include <string>

#include "report/run_sequence.h"
#include "report/sequential_input.h"
#include "support/memory_host.h"

namespace {

static_assert(kLongestConfigurationLine == SequentialInput::kLongestLine,
              "the board's name is read with kestiv's longest line");

TEST(CentreHeading, PadsToTheEvenNeighbourOfTheHalf) {
  const std::pair<int, int> length_and_pad[] = {{0, 40},  {1, 40},  {2, 39},  {3, 38},  {5, 38},
                                                {17, 32}, {18, 31}, {19, 30}, {21, 30}, {77, 2},
                                                {78, 1},  {79, 0},  {80, 0},  {81, 0},  {300, 0}};
  for (auto [length, pad] : length_and_pad) {
    std::string name(length, 'N');
    EXPECT_EQ(centre_heading(name), std::string(pad, ' ') + name) << "length " << length;
  }
  EXPECT_EQ(centre_heading(" a "), std::string(38, ' ') + " a ");  // blanks are part of the name
}

// The configurations the name is read from: kestiv's line rules, each.
struct NameCase {
  const char* what;
  std::string configuration;
  std::optional<std::string> name;
};

std::vector<NameCase> name_cases() {
  using namespace std::string_literals;
  const std::string longest(kLongestConfigurationLine, 'n');
  return {
      {"a name and its line end", "Night Owl\r\nrest\r\n", "Night Owl"},
      {"no line end", "Night Owl", "Night Owl"},
      {"a carriage return alone", "Night Owl\rrest", "Night Owl"},
      {"an empty first line", "\r\nsecond", ""},
      {"blanks kept", "  padded  \r", "  padded  "},
      {"line feeds stay in the line", "one\ntwo\nthree\rfour", "one\ntwo\nthree"},
      {"a carriage return after line feeds stays", "a\n\n\rb\rc", "a\n\n\rb"},
      {"a line feed first", "\nname\r\n", "\nname"},
      {"line feeds to the end", "name\n\n", "name\n\n"},
      {"bytes 0 dropped", "N\0i\0ght\r\0"s, "Night"},
      {"a byte 0 after line feeds", "a\n\0b\r"s, "a\nb"},
      {"byte 26 ends the data",
       "ends\x1a"
       "later\r",
       "ends"},
      {"byte 26 after line feeds",
       "a\n\x1a"
       "b\r",
       "a\n"},
      {"code-page-437 bytes kept", "Caf\x82 \xB0\xB1\r\n", "Caf\x82 \xB0\xB1"},
      {"the longest line", longest + "\r\n", longest},
      {"empty: kestiv fails", "", std::nullopt},
      {"only bytes 0 count as something", "\0\0"s, ""},
      {"byte 26 first: kestiv fails", "\x1aName", std::nullopt},
      {"a line too long: kestiv fails", longest + "n\r\n", std::nullopt},
  };
}

TEST(BoardName, IsTheFirstLineByKestivsRules) {
  for (const NameCase& c : name_cases()) {
    EXPECT_EQ(board_name_in(c.configuration), c.name) << c.what;
  }
}

// The heading line (line 2) of the plain bulletin a run wrote.
std::string heading_written(MemoryHost& host) {
  const std::string& bbs = host.contents("KESTIV.BBS");
  std::size_t start = bbs.find("\r\n") + 2;
  return bbs.substr(start, bbs.find("\r\n", start) - start);
}

TEST(BoardName, IsTheNameKestivHeadsItsBulletinWith) {
  // kestiv itself, on each configuration: its heading is the name read
  // here, centred, and where it fails to read a name none is read here.
  for (const NameCase& c : name_cases()) {
    MemoryHost host;
    host.stdout_console = true;
    host.put("KESTIV.CFG", c.configuration);
    host.put("ACTIVITY.LOG", "");
    int status = run_kestiv(host);
    EXPECT_EQ(status == 0, c.name.has_value()) << c.what;
    if (status == 0 && c.name) {
      EXPECT_EQ(heading_written(host), centre_heading(*c.name)) << c.what;
    }
  }
}

}  // namespace
