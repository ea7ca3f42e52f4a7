#pragma once

// The trend bulletin: the board's last 30 days (trend_days.h) as one
// caller's screen, in two display files beside kestiv's bulletins,
// KESTREND.BBS (plain) and KESTREND.SCR (colour). Pure: the caller reads
// the history and the configuration, and writes the files.
//
// The form, 24 lines of code-page-437 text, each ended by CR LF and none
// longer than 79 columns, so that nothing wraps on an 80 x 25 screen with
// its prompt line (B is the chart's axis column, 9 for a busiest day of up
// to seven digits, one more for each digit past them):
//   1      blank
//   2      the board's name, centred as kestiv centres it
//   3-5    a box, as kestiv's bulletin boxes its title, around the title
//          "Calls a day over the last 30 days, to YYYY-MM-DD", the window's
//          last day: the day tonight's calls stand under (trend_days.h)
//   6-15   the chart: a bar a day, the oldest at the left, in column
//          B + 2 + 2 * i for day i of 0 to 29; ten rows of full (byte 219)
//          and lower half blocks (220), so a bar is 0 to 20 half cells
//          high: the day's calls * 20 / the busiest day's, rounded with an
//          exact half away from zero, and at least one half for a day with
//          calls. A day without figures (no good night with figures stands
//          under it) has a light shade (byte 176) in the lowest row instead.
//          The axis in column B, the busiest day's calls beside its top
//          row, right-aligned to column B - 2.
//   16     the base line: "0" beside it, a line under the bars with a tick
//          under each day labelled below, and a "+" under each bar that
//          holds more than one day's calls
//   17     the day of the month under every seventh day, the last day's
//          the last
//   18     the legend of the two marks
//   19-24  a box of four rows: the calls of the last 7 days, of the last 30,
//          the busiest day ("YYYY-MM-DD, N calls", or "none" when no day had
//          a call) and the average CPS rate. Numbers plain: digits alone,
//          no thousands separator.
// A board of several nodes, where a night of the window says its nodes'
// calls (TrendDays::node_calls): the box has a fifth row under the 30 days'
// calls, "By node, 30 days", each node's calls in the nodes' order
// ("node1 300, node2 400"). The first line's blank gives way to it: lines 2
// to 24 above are lines 1 to 23, and the box of five rows is lines 18-24.
// Each node shown is shown whole (name, a blank, its calls), as many as fit
// in the row, then ", and N more" for the others; where not even the first
// fits with those words (a 32-byte name and a count of many digits), the
// row says "N nodes, names too long" ("1 node, name too long").
// The bytes: printable ASCII, the blocks and the shade, the box-drawing
// bytes 179, 180, 191, 192, 194, 196, 217 and 218, and in the board's name
// its own bytes from 128 up.
//
// The colour file is the plain file with the bulletin's five colour codes
// (ESC[00;3X;40;1m for white, blue, cyan, green, yellow, as in KESTIV.SCR)
// put in and nothing else: with them taken out it is the plain file byte for
// byte. The name is white, lines and boxes blue, the title, the scale, the
// labels and the legend's words cyan, the bars green, the marks white, the
// box's rows yellow; the file ends by setting white, as KESTIV.SCR does.

#include <string>
#include <string_view>

#include "history/trend_days.h"

inline constexpr char kTrendPlainName[] = "KESTREND.BBS";
inline constexpr char kTrendColourName[] = "KESTREND.SCR";

// The chart's rows, and so a bar's most half cells (twice as many).
inline constexpr int kTrendChartRows = 10;

struct TrendBulletin {
  std::string plain;   // KESTREND.BBS
  std::string colour;  // KESTREND.SCR
};

// The heading line of the trend bulletin for the board named `name` (as
// board_name_in in contract/board_heading.h reads it from KESTIV.CFG):
// centred as kestiv's bulletins centre it. So that it stays on one line
// and on the screen, a byte below 32 and byte 127 become "?", and a name
// past 79 bytes is cut there.
std::string trend_heading(std::string_view name);

// Both files of the trend bulletin of `days`, headed by the board `name`.
TrendBulletin draw_trend_bulletin(const TrendDays& days, std::string_view name);
