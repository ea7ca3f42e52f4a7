#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// One character cell: a code-page-437 character byte and an attribute byte
// (bits 0-3 foreground, bits 4-6 background, bit 7 blink). A cell the run
// has not drawn is not `drawn`: it still shows whatever the display showed
// before the run, which kestiv does not know.
struct ScreenCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
  bool drawn = false;

  bool operator==(const ScreenCell&) const = default;
};

// The 25 x 80 cells, rows and columns numbered from 1.
struct ScreenGrid {
  std::array<ScreenCell, kScreenRows * kScreenColumns> cells{};

  ScreenCell& at(int row, int column) { return cells[(row - 1) * kScreenColumns + column - 1]; }
  const ScreenCell& at(int row, int column) const {
    return cells[(row - 1) * kScreenColumns + column - 1];
  }

  void fill_row(int row, ScreenCell cell) { std::fill_n(&at(row, 1), kScreenColumns, cell); }

  // Rows top + 1 to bottom move up one row, cells with all they hold; row
  // bottom becomes `blank`.
  void scroll_up(int top, int bottom, ScreenCell blank) {
    ScreenCell* first = cells.data() + (top - 1) * kScreenColumns;
    std::copy(first + kScreenColumns, cells.data() + bottom * kScreenColumns, first);
    fill_row(bottom, blank);
  }

  bool operator==(const ScreenGrid&) const = default;
};
