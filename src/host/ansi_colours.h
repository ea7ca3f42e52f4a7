#pragma once

// The PC's colour numbers 0-7 (blue 1, red 4) and ANSI's (red 1, blue 4)
// differ in the order of their red and blue bits, so this one table turns
// either kind into the other.
constexpr int kPcAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
