#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The screen is drawn with a few terminal sequences: cursor placement,
// colours (SGR), a scrolling region with index, cursor visibility, the bell,
// and glyphs in UTF-8. A console driven through its cell functions instead
// gets the same drawing as these steps, in order, with one placement of
// the cursor at the end where the output leaves it. Rows and columns count
// from 1 within the visible window.
struct ConsoleStep {
  enum Kind { cells, scroll, place_cursor, show_cursor, hide_cursor, bell };
  Kind kind = cells;
  int row = 0;  // cells: where the glyphs start; place_cursor: where it goes
  int column = 0;
  std::u16string glyphs;        // cells: one UTF-16 unit a cell, all in one row
  std::uint16_t attribute = 0;  // cells: the console attribute of every glyph
  int top = 0;                  // scroll: rows top+1 to bottom move up one,
  int bottom = 0;               // and row bottom is blanked in the default colours
};

// What the sequences so far have set, carried from one piece of output to
// the next.
struct ConsoleCellState {
  int rows = 25;                        // the window's height, the bottom of a region not set
  std::uint16_t default_attribute = 7;  // the console's colours as found
  int row = 1;
  int column = 1;
  std::uint16_t attribute = 7;
  int top = 1;  // the scrolling region
  int bottom = 25;
};

// The steps for one piece of terminal output. Colours become console
// attributes (foreground in bits 0-3, background in bits 4-6); blinking,
// which the console cannot show, is left out, so a blinking cell shows its
// colours steadily. Sequences outside the set above are skipped.
std::vector<ConsoleStep> console_steps(std::string_view output, ConsoleCellState& state);
