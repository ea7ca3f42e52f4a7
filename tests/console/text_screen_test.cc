#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/failures.h"
#include "support/memory_host.h"
#include "support/screen_rows.h"
#include "support/test_site.h"

namespace {

// A console-mode screen on an in-memory host without a display.
struct ConsoleScreen {
  MemoryHost host;
  TextScreen screen;
  ConsoleScreen() : screen(with_console(host)) {}
  static MemoryHost& with_console(MemoryHost& host) {
    host.stdout_console = true;
    return host;
  }
};

std::string blank_row() {
  return std::string(kScreenColumns, ' ');
}
std::string untouched_row() {
  return std::string(kScreenColumns, '.');
}

void expect_cursor(const TextScreen& screen, int row, int column) {
  EXPECT_EQ(screen.cursor_row(), row);
  EXPECT_EQ(screen.cursor_column(), column);
}

TEST(TextScreen, StartsWithTheWholeScreenButTheLastRowAsWindow) {
  ConsoleScreen s;
  EXPECT_EQ(s.screen.top(), 1);
  EXPECT_EQ(s.screen.bottom(), 24);
  EXPECT_EQ(s.screen.attribute(), 7);
  expect_cursor(s.screen, 1, 1);
  EXPECT_FALSE(s.screen.stream_mode());
}

TEST(TextScreen, FullRowThenLineEndAdvancesOneRowOnly) {
  ConsoleScreen s;
  s.screen.move_cursor(5, 1, kTestSite);
  s.screen.write_text(std::string(80, 'a'));
  expect_cursor(s.screen, 5, 81);  // wrap pending
  s.screen.end_line();
  expect_cursor(s.screen, 6, 1);
  EXPECT_EQ(row_text(s.screen, 5), std::string(80, 'a'));
  EXPECT_EQ(row_text(s.screen, 6), untouched_row());

  // On row B the same scrolls the window once.
  s.screen.move_cursor(24, 1, kTestSite);
  s.screen.write_text(std::string(80, 'b'));
  s.screen.end_line();
  expect_cursor(s.screen, 24, 1);
  EXPECT_EQ(row_text(s.screen, 23), std::string(80, 'b'));
  EXPECT_EQ(row_text(s.screen, 24), blank_row());
  EXPECT_EQ(row_text(s.screen, 4), std::string(80, 'a'));  // row 5 moved up
}

TEST(TextScreen, EightyFirstGlyphOnRowBScrollsFirst) {
  ConsoleScreen s;
  s.screen.set_window(3, 8, kTestSite);
  s.screen.move_cursor(8, 1, kTestSite);
  s.screen.write_text(std::string(80, 'x') + "y");
  EXPECT_EQ(row_text(s.screen, 7), std::string(80, 'x'));
  EXPECT_EQ(row_text(s.screen, 8), "y" + std::string(79, ' '));
  expect_cursor(s.screen, 8, 2);
}

TEST(TextScreen, ScrollMovesOnlyTheWindowAndBlanksInTheCurrentAttribute) {
  ConsoleScreen s;
  s.screen.set_window(1, 25, kTestSite);
  s.screen.set_colours(15, 1, kTestSite);
  s.screen.clear_window();  // every row drawn in 31
  for (int row = 1; row <= 25; ++row) {
    s.screen.move_cursor(row, 1, kTestSite);
    s.screen.write_text("row " + std::to_string(row));
  }
  s.screen.set_window(10, 20, kTestSite);
  s.screen.set_colours(0, 2, kTestSite);
  s.screen.move_cursor(20, 1, kTestSite);
  s.screen.end_line();
  expect_cursor(s.screen, 20, 1);
  for (int row = 1; row <= 9; ++row)
    EXPECT_EQ(row_text(s.screen, row).rfind("row " + std::to_string(row) + " ", 0), 0u) << row;
  for (int row = 10; row <= 19; ++row)
    EXPECT_EQ(row_text(s.screen, row).rfind("row " + std::to_string(row + 1), 0), 0u) << row;
  EXPECT_EQ(row_text(s.screen, 20), blank_row());
  EXPECT_TRUE(row_has_attribute(s.screen, 20, 32));
  EXPECT_TRUE(row_has_attribute(s.screen, 19, 31));  // moved cells keep theirs
  for (int row = 21; row <= 25; ++row)
    EXPECT_EQ(row_text(s.screen, row).rfind("row " + std::to_string(row), 0), 0u) << row;
}

TEST(TextScreen, OneRowWindowIsSimplyBlanked) {
  ConsoleScreen s;
  s.screen.set_window(4, 4, kTestSite);
  s.screen.write_text("abc");
  s.screen.end_line();
  EXPECT_EQ(row_text(s.screen, 4), blank_row());
  EXPECT_EQ(row_text(s.screen, 3), untouched_row());
  EXPECT_EQ(row_text(s.screen, 5), untouched_row());
  expect_cursor(s.screen, 4, 1);
}

TEST(TextScreen, ClearBlanksTheWindowAndTheLastRow) {
  ConsoleScreen s;
  s.screen.set_window(1, 10, kTestSite);
  s.screen.set_colours(15, 1, kTestSite);
  s.screen.move_cursor(7, 20, kTestSite);
  s.screen.clear_window();
  expect_cursor(s.screen, 1, 1);
  for (int row = 1; row <= 25; ++row) {
    bool cleared = row <= 10 || row == 25;
    EXPECT_EQ(row_text(s.screen, row), cleared ? blank_row() : untouched_row()) << row;
    if (cleared) {
      EXPECT_TRUE(row_has_attribute(s.screen, row, 31)) << row;
    }
  }

  s.screen.set_window(10, 25, kTestSite);
  s.screen.set_colours(0, 2, kTestSite);
  s.screen.clear_window();
  expect_cursor(s.screen, 10, 1);
  for (int row = 10; row <= 25; ++row) EXPECT_TRUE(row_has_attribute(s.screen, row, 32)) << row;
  EXPECT_TRUE(row_has_attribute(s.screen, 9, 31));
}

TEST(TextScreen, LastRowIsACursorRowOutsideTheWindow) {
  ConsoleScreen s;
  s.screen.set_window(1, 10, kTestSite);
  s.screen.move_cursor(10, 1, kTestSite);
  s.screen.write_text("bottom");
  s.screen.move_cursor(25, 1, kTestSite);
  expect_cursor(s.screen, 25, 1);
  s.screen.write_text("last");
  EXPECT_EQ(row_text(s.screen, 25).substr(0, 5), "last.");
  s.screen.end_line();  // taken from row 10: the window scrolls
  expect_cursor(s.screen, 10, 1);
  EXPECT_EQ(row_text(s.screen, 9).substr(0, 7), "bottom.");
  EXPECT_EQ(row_text(s.screen, 10), blank_row());
  EXPECT_EQ(row_text(s.screen, 25).substr(0, 5), "last.");
}

TEST(TextScreen, SetWindowMovesTheCursorAndChangesNoCell) {
  ConsoleScreen s;
  s.screen.write_text("kept");
  ScreenGrid before = s.screen.grid();
  s.screen.set_window(6, 12, kTestSite);
  EXPECT_EQ(s.screen.grid(), before);
  expect_cursor(s.screen, 6, 1);
  EXPECT_EQ(s.screen.top(), 6);
  EXPECT_EQ(s.screen.bottom(), 12);
}

TEST(TextScreen, ColoursMakeTheAttribute) {
  struct Case {
    std::optional<int> foreground, background;
    int attribute;
  };
  // Applied in order: an omitted colour keeps the one given before.
  const Case cases[] = {
      {15, 1, 31}, {0, 2, 32},  {15, 0, 15},   {20, 9, 148},
      {7, {}, 23}, {{}, 4, 71}, {31, 15, 255}, {16, 8, 128},
  };
  ConsoleScreen s;
  for (const Case& c : cases) {
    s.screen.set_colours(c.foreground, c.background, kTestSite);
    EXPECT_EQ(s.screen.attribute(), c.attribute)
        << c.foreground.value_or(-1) << "," << c.background.value_or(-1);
  }
  s.screen.set_colours(15, 1, kTestSite);
  s.screen.write_char('A');
  s.screen.set_colours(0, 2, kTestSite);
  EXPECT_EQ(s.screen.grid().at(1, 1).attribute, 31);  // written cells keep theirs
}

TEST(TextScreen, FitRuleStartsATextThatDoesNotFitOnANewRow) {
  ConsoleScreen s;
  s.screen.move_cursor(3, 60, kTestSite);
  s.screen.write_text(std::string(30, 'a'));  // 30 > 21 columns left
  EXPECT_EQ(row_text(s.screen, 3), untouched_row());
  EXPECT_EQ(row_text(s.screen, 4).substr(0, 31), std::string(30, 'a') + ".");
  expect_cursor(s.screen, 4, 31);

  s.screen.move_cursor(6, 60, kTestSite);
  s.screen.write_text(std::string(21, 'b'));  // fits exactly
  EXPECT_EQ(row_text(s.screen, 6).substr(59), std::string(21, 'b'));
  expect_cursor(s.screen, 6, 81);

  // Too long even for a whole row: from column 1, wrapping.
  s.screen.move_cursor(8, 5, kTestSite);
  s.screen.write_text(std::string(85, 'c'));
  EXPECT_EQ(row_text(s.screen, 9), std::string(80, 'c'));
  EXPECT_EQ(row_text(s.screen, 10).substr(0, 6), "ccccc.");

  // A picture is written without the rule.
  s.screen.move_cursor(12, 75, kTestSite);
  s.screen.write_picture("0123456789");
  EXPECT_EQ(row_text(s.screen, 12).substr(74), "012345");
  EXPECT_EQ(row_text(s.screen, 13).substr(0, 5), "6789.");
}

TEST(TextScreen, InvalidArgumentsFailWithoutChangingAnything) {
  struct Case {
    const char* what;
    std::function<void(TextScreen&)> call;
  };
  const Case cases[] = {
      {"window top 0", [](TextScreen& t) { t.set_window(0, 5, kTestSite); }},
      {"window bottom above top", [](TextScreen& t) { t.set_window(6, 5, kTestSite); }},
      {"window bottom 26", [](TextScreen& t) { t.set_window(1, 26, kTestSite); }},
      {"no colour", [](TextScreen& t) { t.set_colours({}, {}, kTestSite); }},
      {"foreground 32", [](TextScreen& t) { t.set_colours(32, 0, kTestSite); }},
      {"foreground -1", [](TextScreen& t) { t.set_colours(-1, {}, kTestSite); }},
      {"background 16", [](TextScreen& t) { t.set_colours({}, 16, kTestSite); }},
      {"background 256", [](TextScreen& t) { t.set_colours(1, 256, kTestSite); }},
      {"row 0", [](TextScreen& t) { t.move_cursor(0, 1, kTestSite); }},
      {"row above the window", [](TextScreen& t) { t.move_cursor(2, 1, kTestSite); }},
      {"row below the window", [](TextScreen& t) { t.move_cursor(11, {}, kTestSite); }},
      {"row -25", [](TextScreen& t) { t.move_cursor(-25, {}, kTestSite); }},
      {"column 0", [](TextScreen& t) { t.move_cursor({}, 0, kTestSite); }},
      {"column 81", [](TextScreen& t) { t.move_cursor(5, 81, kTestSite); }},
  };
  for (const Case& c : cases) {
    ConsoleScreen s;
    s.screen.set_window(3, 10, kTestSite);
    s.screen.set_colours(4, 1, kTestSite);
    s.screen.move_cursor(5, 7, kTestSite);
    s.screen.write_text("before");
    ScreenGrid grid = s.screen.grid();
    try {
      c.call(s.screen);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.number, 5) << c.what;
    }
    EXPECT_EQ(s.screen.grid(), grid) << c.what;
    EXPECT_EQ(s.screen.top(), 3) << c.what;
    EXPECT_EQ(s.screen.bottom(), 10) << c.what;
    EXPECT_EQ(s.screen.attribute(), 20) << c.what;
    expect_cursor(s.screen, 5, 13);
  }
}

TEST(TextScreen, LineEndsAndGlyphBytes) {
  ConsoleScreen s;
  s.screen.write_char(8);
  s.screen.write_char(127);
  s.screen.write_char(0);
  s.screen.write_char(27);
  s.screen.write_char(255);
  EXPECT_EQ(row_text(s.screen, 1).substr(0, 6), std::string("\x08\x7f\x00\x1b\xff.", 6));
  s.screen.write_char(10);
  expect_cursor(s.screen, 2, 1);
  s.screen.write_text("x");
  s.screen.write_char(13);
  expect_cursor(s.screen, 3, 1);
}

TEST(TextScreen, ControlBytesMoveTheCursorOrBlank) {
  ConsoleScreen s;
  s.screen.set_window(5, 15, kTestSite);
  s.screen.move_cursor(8, 3, kTestSite);
  s.screen.write_char(9);  // tab stops every 8 columns
  expect_cursor(s.screen, 8, 9);
  s.screen.write_char(9);
  expect_cursor(s.screen, 8, 17);
  s.screen.move_cursor({}, 75, kTestSite);
  s.screen.write_char(9);  // past the last stop: the row is full
  expect_cursor(s.screen, 8, 81);
  s.screen.write_char(29);  // left
  expect_cursor(s.screen, 8, 79);
  s.screen.write_char(28);  // right
  expect_cursor(s.screen, 8, 80);
  s.screen.write_char(28);
  expect_cursor(s.screen, 8, 80);
  s.screen.write_char(30);  // up
  expect_cursor(s.screen, 7, 80);
  s.screen.write_char(31);  // down
  expect_cursor(s.screen, 8, 80);
  s.screen.move_cursor(5, 1, kTestSite);
  s.screen.write_char(30);  // not above the window
  expect_cursor(s.screen, 5, 1);
  s.screen.write_char(29);
  expect_cursor(s.screen, 5, 1);
  s.screen.move_cursor(15, 4, kTestSite);
  s.screen.write_char(31);  // not below it
  expect_cursor(s.screen, 15, 4);
  s.screen.write_char(11);  // home
  expect_cursor(s.screen, 5, 1);

  EXPECT_EQ(row_text(s.screen, 8), untouched_row());  // none of them wrote a cell
  s.screen.set_colours(0, 3, kTestSite);
  s.screen.move_cursor(9, 9, kTestSite);
  s.screen.write_char(12);  // blank window
  expect_cursor(s.screen, 5, 1);
  for (int row = 5; row <= 15; ++row) EXPECT_TRUE(row_has_attribute(s.screen, row, 48)) << row;
  EXPECT_EQ(row_text(s.screen, 4), untouched_row());
  EXPECT_EQ(row_text(s.screen, 25), untouched_row());
}

TEST(TextScreen, BellRingsOnTheDisplay) {
  MemoryHost host;
  host.stdout_console = true;
  host.display = true;
  TextScreen screen(host);
  screen.write_char(7);
  EXPECT_NE(host.display_bytes.find('\a'), std::string::npos);
  EXPECT_EQ(screen.grid(), ScreenGrid{});
}

TEST(TextScreen, CursorFoundOnTheLastRowStartsHigherAndScrollsOnce) {
  MemoryHost host;
  host.stdout_console = true;
  host.display = true;
  host.cursor_row = 25;
  host.cursor_column = 12;
  TextScreen screen(host);
  expect_cursor(screen, 24, 12);

  screen.set_window(1, 10, kTestSite);  // the window just set scrolls
  EXPECT_EQ(row_text(screen, 10), blank_row());
  EXPECT_TRUE(row_has_attribute(screen, 10, 7));
  EXPECT_EQ(row_text(screen, 9), untouched_row());
  EXPECT_EQ(row_text(screen, 11), untouched_row());
  screen.set_colours(15, 1, kTestSite);
  screen.write_char('a');
  EXPECT_EQ(row_text(screen, 10), blank_row());  // only once
  // The terminal moves its own rows 2 to 10 up: the old content goes along.
  EXPECT_NE(host.display_bytes.find("\x1b[1;10r\x1b[10;1H\x1b"
                                    "D\x1b[r"),
            std::string::npos);
}

TEST(TextScreen, CursorFoundElsewhereIsTaken) {
  MemoryHost host;
  host.stdout_console = true;
  host.display = true;
  host.cursor_row = 17;
  host.cursor_column = 40;
  TextScreen screen(host);
  expect_cursor(screen, 17, 40);
  screen.write_char('z');
  EXPECT_EQ(screen.grid().at(17, 40).character, 'z');
  EXPECT_EQ(row_text(screen, 24), untouched_row());
}

TEST(TextScreen, StreamModeSendsTextToStandardOutput) {
  MemoryHost host;  // standard output is not the console
  host.display = true;
  TextScreen screen(host);
  ASSERT_TRUE(screen.stream_mode());
  screen.set_window(0, 99, kTestSite);  // does nothing, not even its checks
  screen.set_window(1, 10, kTestSite);
  EXPECT_EQ(screen.top(), 1);
  EXPECT_EQ(screen.bottom(), 24);
  screen.set_colours(15, 1, kTestSite);
  screen.clear_window();  // still blanks the grid, which the display shows
  EXPECT_TRUE(row_has_attribute(screen, 24, 31));
  EXPECT_EQ(row_text(screen, 24), blank_row());
  screen.move_cursor(5, 30, kTestSite);
  screen.write_text("line one");
  screen.end_line();
  screen.write_char(0);
  screen.write_char(10);
  screen.write_text(std::string("\x07\x09\x1b\x0c", 4));
  screen.write_char(13);
  EXPECT_EQ(host.output, std::string("line one\r\n\r\n\x07\x09\x1b\x0c\r\n", 18));
  expect_cursor(screen, 5, 30);  // the text moved no cursor
  EXPECT_EQ(row_text(screen, 5), blank_row());

  // The fit rule counts the bytes sent since the last line end.
  host.output.clear();
  screen.write_text(std::string(60, 'a'));
  screen.write_text(std::string(21, 'b'));
  screen.write_text(std::string(20, 'c'));
  EXPECT_EQ(host.output,
            std::string(60, 'a') + "\r\n" + std::string(21, 'b') + std::string(20, 'c'));
  EXPECT_EQ(host.display_bytes.find("line"), std::string::npos);
}

TEST(TextScreen, OneDisplayWritePerOperation) {
  MemoryHost host;
  host.stdout_console = true;
  host.display = true;
  TextScreen screen(host);
  screen.set_window(1, 25, kTestSite);
  screen.set_colours(0, 2, kTestSite);
  screen.clear_window();
  std::string after_clear = host.display_bytes;
  screen.set_colours(15, 1, kTestSite);  // no cell changes and the cursor stays: nothing to write
  screen.move_cursor(1, 1, kTestSite);
  EXPECT_EQ(host.display_bytes, after_clear);
  screen.move_cursor(3, 3, kTestSite);
  screen.write_text("hi");
  std::string text = host.display_bytes.substr(after_clear.size());
  // Placement, then the two glyphs: the rest of the screen is not drawn again.
  EXPECT_EQ(text, "\x1b[3;3H\x1b[3;3H\x1b[0;97;44mhi\x1b[0m\x1b[3;5H");
}

TEST(TextScreen, FinishShowsTheCursorOnceIfTheDisplayWasUsed) {
  MemoryHost unused;
  unused.stdout_console = true;
  unused.display = true;
  TextScreen(unused).finish();
  EXPECT_EQ(unused.display_bytes, "");

  MemoryHost host;
  host.stdout_console = true;
  host.display = true;
  TextScreen screen(host);
  screen.write_text("x");
  std::string before = host.display_bytes;
  screen.finish();
  EXPECT_EQ(host.display_bytes.substr(before.size()), "\x1b[0m\x1b[?25h");
  screen.finish();
  EXPECT_EQ(host.display_bytes.substr(before.size()), "\x1b[0m\x1b[?25h");
}

}  // namespace
