#pragma once

#include <string>
#include <vector>

#include "console/screen_grid.h"

// A scroll of the text window by one line, rows top to bottom.
struct WindowScroll {
  int top;
  int bottom;
};

// What a terminal is known to show: its size, its cells (a cell that is not
// `drawn` is unknown and never written), the SGR attribute in force (-1 for
// the terminal's default) and the state of its cursor.
struct DisplayView {
  int rows = kScreenRows;
  int columns = kScreenColumns;
  ScreenGrid shown;
  int attribute = -1;
  bool cursor_hidden = false;
  int cursor_row = 0;  // where kestiv last placed the cursor, 0 for unknown
  int cursor_column = 0;
};

// The ECMA-48 output that brings `view` to `grid` after one screen
// operation, and updates `view` to match. `scrolls` are the window scrolls
// the operation made, in order: the terminal scrolls its own cells for them,
// so content the run never drew moves as it should. Then every drawn cell
// that differs from what the terminal shows is written (code-page-437 glyphs
// as UTF-8), the bell rings if asked, and the hidden cursor is put at (row,
// column). Only what fits on the terminal is drawn, and nothing makes it
// scroll or wrap. Empty when nothing changes.
std::string render_update(DisplayView& view, const ScreenGrid& grid,
                          const std::vector<WindowScroll>& scrolls, bool bell, int row, int column);

// The output that hands the terminal back: default colours and the cursor
// shown where it stands.
std::string render_end(DisplayView& view);

// The SGR sequence for an attribute byte: PC colours as ANSI colours (8-15
// as the bright forms), bit 7 as blink.
std::string attribute_sgr(int attribute);

// The UTF-8 form of the code-page-437 glyph of `byte`.
std::string cp437_glyph(unsigned char byte);
