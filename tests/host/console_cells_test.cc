#include "host/console_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen_render.h"

namespace {

// A console's cells as the steps leave them, and its cursor.
struct CellConsole {
  int rows;
  int columns;
  std::vector<std::pair<char16_t, std::uint16_t>> cells;
  int cursor_row = 0;
  int cursor_column = 0;
  bool cursor_shown = true;
  int bells = 0;

  CellConsole(int rows, int columns)
      : rows(rows), columns(columns), cells(rows * columns, {u'.', 0x07}) {}

  std::pair<char16_t, std::uint16_t>& at(int row, int column) {
    return cells[(row - 1) * columns + column - 1];
  }

  void apply(const std::vector<ConsoleStep>& steps, std::uint16_t blank) {
    for (const ConsoleStep& step : steps) {
      switch (step.kind) {
        case ConsoleStep::cells:
          ASSERT_LE(step.column - 1 + static_cast<int>(step.glyphs.size()), columns);
          for (std::size_t i = 0; i < step.glyphs.size(); ++i)
            at(step.row, step.column + static_cast<int>(i)) = {step.glyphs[i], step.attribute};
          break;
        case ConsoleStep::scroll:
          for (int r = step.top; r < step.bottom; ++r)
            for (int c = 1; c <= columns; ++c) at(r, c) = at(r + 1, c);
          for (int c = 1; c <= columns; ++c) at(step.bottom, c) = {u' ', blank};
          break;
        case ConsoleStep::place_cursor:
          cursor_row = step.row;
          cursor_column = step.column;
          break;
        case ConsoleStep::show_cursor:
          cursor_shown = true;
          break;
        case ConsoleStep::hide_cursor:
          cursor_shown = false;
          break;
        case ConsoleStep::bell:
          ++bells;
          break;
      }
    }
  }
};

char16_t glyph_of(std::uint8_t character) {
  ConsoleCellState state;
  std::vector<ConsoleStep> steps = console_steps(cp437_glyph(character), state);
  return steps.size() == 1 ? steps[0].glyphs.at(0) : u'?';
}

ScreenCell drawn(std::uint8_t character, std::uint8_t attribute) {
  return ScreenCell{character, attribute, true};
}

// Draws each grid in turn through the terminal output and its console steps,
// and checks after each that every drawn cell that fits shows its glyph and
// colours (blink left out), that cells never drawn are untouched, and where
// the cursor is.
void expect_same_screen(const std::vector<ScreenGrid>& grids,
                        const std::vector<std::vector<WindowScroll>>& scrolls, int rows,
                        int columns) {
  DisplayView view;
  view.rows = rows;
  view.columns = columns;
  ConsoleCellState state;
  state.rows = rows;
  state.bottom = rows;
  state.default_attribute = state.attribute = 0x07;
  CellConsole console(rows, columns);
  for (std::size_t g = 0; g < grids.size(); ++g) {
    std::string output = render_update(view, grids[g], scrolls[g], false, 3, 7);
    console.apply(console_steps(output, state), 0x07);
    for (int r = 1; r <= std::min(rows, kScreenRows); ++r) {
      for (int c = 1; c <= std::min(columns, kScreenColumns); ++c) {
        const ScreenCell& cell = grids[g].at(r, c);
        if (!cell.drawn) continue;
        auto [glyph, attribute] = console.at(r, c);
        EXPECT_EQ(glyph, glyph_of(cell.character)) << "grid " << g << " at " << r << "," << c;
        EXPECT_EQ(attribute, cell.attribute & 0x7F) << "grid " << g << " at " << r << "," << c;
      }
    }
    EXPECT_EQ(console.cursor_row, 3);
    EXPECT_EQ(console.cursor_column, std::min(7, columns));
    EXPECT_FALSE(console.cursor_shown);
  }
  console.apply(console_steps(render_end(view), state), 0x07);
  EXPECT_TRUE(console.cursor_shown);
  EXPECT_EQ(state.attribute, 0x07);  // text after the screens has the console's colours
}

TEST(ConsoleCells, TheScreensTerminalOutputGivesTheSameCells) {
  ScreenGrid banner;
  for (int r = 1; r <= 10; ++r) banner.fill_row(r, drawn(' ', 0x1F));
  for (int c = 1; c <= kScreenColumns; ++c) banner.at(9, c) = drawn(196, 0x1F);
  const char* credit = "KESTIV Board Reporter";
  for (int i = 0; credit[i]; ++i) banner.at(3, 30 + i) = drawn(credit[i], 0x1F);
  banner.at(25, 80) = drawn(219, 0x9E);  // blinking yellow on blue, last cell
  ScreenGrid status = banner;
  for (int r = 10; r <= 25; ++r) status.fill_row(r, drawn(' ', 0x20));
  for (int c = 1; c <= 32; ++c) status.at(12, c) = drawn(static_cast<std::uint8_t>(c * 7), 0x20);
  ScreenGrid cleared;
  for (int r = 1; r <= 25; ++r) cleared.fill_row(r, drawn(' ', 0x0F));
  std::vector<ScreenGrid> grids = {banner, status, cleared};
  std::vector<std::vector<WindowScroll>> none(3);
  for (auto [rows, columns] : {std::pair{25, 80}, {30, 120}, {20, 60}})
    expect_same_screen(grids, none, rows, columns);
}

TEST(ConsoleCells, AWindowScrollMovesTheConsolesRows) {
  ScreenGrid before;
  for (int r = 1; r <= 25; ++r) before.fill_row(r, drawn(static_cast<std::uint8_t>('A' + r), 0x20));
  ScreenGrid after = before;
  after.scroll_up(10, 24, drawn(' ', 0x20));
  after.scroll_up(10, 24, drawn(' ', 0x20));
  after.at(24, 1) = drawn('z', 0x21);
  expect_same_screen({before, after}, {{}, {{10, 24}, {10, 24}}}, 25, 80);
}

TEST(ConsoleCells, CellsNeverDrawnAreLeftAlone) {
  DisplayView view;
  ScreenGrid grid;
  grid.at(2, 5) = drawn('a', 0x1F);
  ConsoleCellState state;
  CellConsole console(25, 80);
  console.apply(console_steps(render_update(view, grid, {}, false, 2, 6), state), 0x07);
  EXPECT_EQ(console.at(2, 4).first, u'.');
  EXPECT_EQ(console.at(2, 5), (std::pair<char16_t, std::uint16_t>{u'a', 0x1F}));
  EXPECT_EQ(console.at(2, 6).first, u'.');
}

TEST(ConsoleCells, GlyphsAndBell) {
  ConsoleCellState state;
  std::vector<ConsoleStep> steps = console_steps("\x1b[5;3H\xe2\x94\x80\xc3\x87x\a", state);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].kind, ConsoleStep::cells);
  EXPECT_EQ(steps[0].glyphs, u"\u2500\u00C7x");
  EXPECT_EQ(steps[0].row, 5);
  EXPECT_EQ(steps[0].column, 3);
  EXPECT_EQ(steps[1].kind, ConsoleStep::bell);
  EXPECT_EQ(steps[2].kind, ConsoleStep::place_cursor);
  EXPECT_EQ(steps[2].column, 6);
}

}  // namespace
