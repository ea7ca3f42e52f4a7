#pragma once

#include <string>

#include "console/text_screen.h"

// A row of the screen's grid as text: its characters, '.' for a cell the run
// has not drawn.
inline std::string row_text(const TextScreen& screen, int row) {
  std::string text;
  for (int c = 1; c <= kScreenColumns; ++c) {
    const ScreenCell& cell = screen.grid().at(row, c);
    text += cell.drawn ? static_cast<char>(cell.character) : '.';
  }
  return text;
}

// Whether every cell of the row has `attribute`.
inline bool row_has_attribute(const TextScreen& screen, int row, int attribute) {
  for (int c = 1; c <= kScreenColumns; ++c)
    if (screen.grid().at(row, c).attribute != attribute) return false;
  return true;
}
