#include "console/screen_render.h"

#include <algorithm>
#include <cstdint>

#include "host/ansi_colours.h"

namespace {

// The glyphs of bytes 0 to 31: byte 0 shows blank, the rest are the
// code page's pictures (faces, card suits, arrows, ...).
constexpr std::uint16_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr std::uint16_t kHouse = 0x2302;  // byte 127

// Bytes 128 to 255: accented letters, the box-drawing and block
// characters, Greek letters and mathematical signs.
constexpr std::uint16_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

void append_utf8(std::string& out, std::uint16_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void append_cursor_placement(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Lets the terminal scroll rows top to bottom up by `lines` inside a
// scrolling region, then gives the whole screen back as the region. Setting
// a region homes the cursor, so the caller places it afterwards.
void append_region_scroll(std::string& out, int top, int bottom, int lines) {
  out += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
  append_cursor_placement(out, bottom, 1);
  for (int i = 0; i < lines; ++i)
    out +=
        "\x1b"
        "D";
  out += "\x1b[r";
}

// Applies the window scrolls to the terminal and to `view`.
void render_scrolls(std::string& out, DisplayView& view, const std::vector<WindowScroll>& scrolls) {
  std::size_t i = 0;
  while (i < scrolls.size()) {
    WindowScroll scroll = scrolls[i];
    int lines = 0;
    for (; i < scrolls.size() && scrolls[i].top == scroll.top && scrolls[i].bottom == scroll.bottom;
         ++i)
      ++lines;
    // Only rows on the terminal can scroll there; a region of one row is
    // simply drawn again.
    int bottom = std::min(scroll.bottom, view.rows);
    if (scroll.top < bottom) {
      append_region_scroll(out, scroll.top, bottom, lines);
    }
    // The rows the terminal blanked show colours of its own choosing: they
    // count as unknown, so the drawn cells there are written again.
    for (int n = 0; n < lines; ++n) {
      view.shown.scroll_up(scroll.top, scroll.bottom, ScreenCell{});
      if (bottom >= scroll.top) view.shown.fill_row(bottom, ScreenCell{});
    }
  }
}

}  // namespace

std::string attribute_sgr(int attribute) {
  int foreground = attribute & 15;
  int background = (attribute >> 4) & 7;
  std::string sgr = "\x1b[0;";
  if (attribute & 128) sgr += "5;";
  int ansi_foreground = kPcAnsiColour[foreground & 7] + (foreground >= 8 ? 90 : 30);
  sgr +=
      std::to_string(ansi_foreground) + ";" + std::to_string(40 + kPcAnsiColour[background]) + "m";
  return sgr;
}

std::string cp437_glyph(unsigned char byte) {
  std::string out;
  if (byte < 32) {
    append_utf8(out, kLowGlyphs[byte]);
  } else if (byte == 127) {
    append_utf8(out, kHouse);
  } else if (byte >= 128) {
    append_utf8(out, kHighGlyphs[byte - 128]);
  } else {
    out += static_cast<char>(byte);
  }
  return out;
}

std::string render_update(DisplayView& view, const ScreenGrid& grid,
                          const std::vector<WindowScroll>& scrolls, bool bell, int row,
                          int column) {
  std::string out;
  if (!view.cursor_hidden) {
    out += "\x1b[?25l";
    view.cursor_hidden = true;
  }
  render_scrolls(out, view, scrolls);

  int rows = std::min(view.rows, kScreenRows);
  int columns = std::min(view.columns, kScreenColumns);
  // The terminal's cursor after the last glyph written; 0 when not known.
  int at_row = 0, at_column = 0;
  bool last_column = false;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const ScreenCell& cell = grid.at(r, c);
      ScreenCell& shown = view.shown.at(r, c);
      if (!cell.drawn || cell == shown) continue;
      if (r != at_row || c != at_column) append_cursor_placement(out, r, c);
      if (cell.attribute != view.attribute) {
        out += attribute_sgr(cell.attribute);
        view.attribute = cell.attribute;
      }
      // A glyph in the terminal's last column would leave a wrap pending
      // there (or wrap at once on some terminals): auto-wrap is off for it.
      if (c == view.columns) {
        out += "\x1b[?7l";
        last_column = true;
      }
      out += cp437_glyph(cell.character);
      shown = cell;
      at_row = r;
      at_column = c + 1;
    }
  }
  if (last_column) out += "\x1b[?7h";
  // Text written after kestiv's (the failure report) uses the terminal's
  // own colours.
  if (view.attribute != -1) {
    out += "\x1b[0m";
    view.attribute = -1;
  }
  if (bell) out += "\a";

  // Column 81 (wrap pending) stands on the last column.
  int cursor_row = std::clamp(row, 1, view.rows);
  int cursor_column = std::clamp(column, 1, std::min(view.columns, kScreenColumns));
  if (!out.empty() || cursor_row != view.cursor_row || cursor_column != view.cursor_column) {
    append_cursor_placement(out, cursor_row, cursor_column);
    view.cursor_row = cursor_row;
    view.cursor_column = cursor_column;
  }
  return out;
}

std::string render_end(DisplayView& view) {
  std::string out = "\x1b[0m";
  view.attribute = -1;
  if (view.cursor_hidden) {
    out += "\x1b[?25h";
    view.cursor_hidden = false;
  }
  return out;
}
