// Prints, for every byte 0 to 255, what the terminal is sent for its glyph
// (UTF-8, in hexadecimal) and the UTF-16 unit a Windows console cell gets
// from that output, as "BYTE UTF8 UNIT". cp437_test.py compares both with
// the code page as Python's codecs and Unicode's names give it.
#include <cstdio>
#include <string>

#include "console/screen_render.h"
#include "host/console_cells.h"

int main() {
  for (int byte = 0; byte < 256; ++byte) {
    std::string utf8 = cp437_glyph(static_cast<unsigned char>(byte));
    std::printf("%d ", byte);
    for (unsigned char c : utf8) std::printf("%02x", c);
    ConsoleCellState state;
    std::vector<ConsoleStep> steps = console_steps(utf8, state);
    if (steps.size() == 1 && steps[0].kind == ConsoleStep::cells && steps[0].glyphs.size() == 1)
      std::printf(" %04x\n", static_cast<unsigned>(steps[0].glyphs[0]));
    else
      std::printf(" none\n");
  }
  return 0;
}
