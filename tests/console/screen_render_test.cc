#include "console/screen_render.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ScreenCell drawn(char character, int attribute = 7) {
  return ScreenCell{static_cast<std::uint8_t>(character), static_cast<std::uint8_t>(attribute),
                    true};
}

TEST(ScreenRender, GlyphsAreTheCodePageAsUtf8) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {'A', "A"},      {' ', " "},      {0, " "},        {1, "\u263A"},   {8, "\u25D8"},
      {27, "\u2190"},  {127, "\u2302"}, {128, "\u00C7"}, {176, "\u2591"}, {179, "\u2502"},
      {196, "\u2500"}, {201, "\u2554"}, {219, "\u2588"}, {225, "\u00DF"}, {255, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_glyph(c.byte), c.utf8) << int(c.byte);
}

TEST(ScreenRender, AttributesAreAnsiColours) {
  struct Case {
    int attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {7, "\x1b[0;37;40m"},    {31, "\x1b[0;97;44m"},    {32, "\x1b[0;30;42m"},
      {15, "\x1b[0;97;40m"},   {148, "\x1b[0;5;31;44m"}, {0x6E, "\x1b[0;93;43m"},
      {0x38, "\x1b[0;90;46m"}, {0x51, "\x1b[0;34;45m"},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute_sgr(c.attribute), c.sgr) << c.attribute;
}

TEST(ScreenRender, WritesOnlyDrawnCellsThatChanged) {
  DisplayView view;
  ScreenGrid grid;
  std::string first = render_update(view, grid, {}, false, 1, 1);
  EXPECT_EQ(first, "\x1b[?25l\x1b[1;1H");  // nothing drawn yet: only the cursor
  grid.at(2, 5) = drawn('a', 31);
  grid.at(2, 6) = drawn('b', 31);
  grid.at(4, 1) = drawn('c', 32);
  EXPECT_EQ(render_update(view, grid, {}, false, 4, 2),
            "\x1b[2;5H\x1b[0;97;44mab\x1b[4;1H\x1b[0;30;42mc\x1b[0m\x1b[4;2H");
  EXPECT_EQ(render_update(view, grid, {}, false, 4, 2), "");
  grid.at(2, 6) = drawn('B', 31);
  EXPECT_EQ(render_update(view, grid, {}, false, 9, 81),
            "\x1b[2;6H\x1b[0;97;44mB\x1b[0m\x1b[9;80H");
}

TEST(ScreenRender, ScrollsLetTheTerminalMoveItsRows) {
  DisplayView view;
  ScreenGrid grid;
  grid.at(5, 1) = drawn('x');
  render_update(view, grid, {}, false, 5, 2);
  // The window 3 to 5 scrolls twice: 'x' goes to row 3, rows 4 and 5 are new.
  grid.scroll_up(3, 5, drawn(' '));
  grid.scroll_up(3, 5, drawn(' '));
  std::string out = render_update(view, grid, {{3, 5}, {3, 5}}, false, 5, 1);
  EXPECT_EQ(out.rfind("\x1b[3;5r\x1b[5;1H\x1b"
                      "D\x1b"
                      "D\x1b[r",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find('x'), std::string::npos);  // moved by the terminal, not drawn again
  EXPECT_NE(out.find("\x1b[4;1H\x1b[0;37;40m"), std::string::npos);
  EXPECT_EQ(view.shown, grid);
}

TEST(ScreenRender, SmallTerminalGetsWhatFitsWithoutWrapping) {
  DisplayView view;
  view.rows = 20;
  view.columns = 40;
  ScreenGrid grid;
  for (int r = 1; r <= kScreenRows; ++r) grid.fill_row(r, drawn('#'));
  std::string out = render_update(view, grid, {{15, 24}}, false, 25, 81);
  EXPECT_NE(out.find("\x1b[15;20r"), std::string::npos);  // the region ends on the terminal
  EXPECT_EQ(out.find("\x1b[21;"), std::string::npos);
  EXPECT_EQ(out.find(";41H"), std::string::npos);
  // The last column is written with auto-wrap off, and it is on again after.
  EXPECT_NE(out.find("\x1b[?7l#"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 17), "\x1b[?7h\x1b[0m\x1b[20;40H");
  std::size_t glyphs = 0;
  for (char c : out) glyphs += c == '#';
  EXPECT_EQ(glyphs, 20u * 40u);
}

TEST(ScreenRender, EndShowsTheCursorWithDefaultColours) {
  DisplayView view;
  ScreenGrid grid;
  render_update(view, grid, {}, true, 3, 3);
  EXPECT_EQ(render_end(view), "\x1b[0m\x1b[?25h");
  EXPECT_FALSE(view.cursor_hidden);
}

}  // namespace
