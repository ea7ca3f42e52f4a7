#include "history/trend_bulletin.h"

#include <algorithm>
#include <vector>

#include "contract/board_heading.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::size_t kWidest = 79;  // columns a line may take

// The bulletin's colour codes, as KESTIV.SCR has them: attributes reset,
// the foreground named, black background, bright.
enum Colour { kWhite, kBlue, kCyan, kGreen, kYellow };
constexpr std::string_view kCodes[] = {
    "\x1b[00;37;40;1m", "\x1b[00;34;40;1m", "\x1b[00;36;40;1m",
    "\x1b[00;32;40;1m", "\x1b[00;33;40;1m",
};

// Code-page-437 bytes.
constexpr char kFullBlock = '\xDB';
constexpr char kLowerHalf = '\xDC';
constexpr char kLightShade = '\xB0';  // a day without figures
constexpr char kMoreDays = '+';       // under a bar of more than one day's calls
constexpr char kVertical = '\xB3';
constexpr char kTeeLeft = '\xB4';  // the scale's tick, pointing at its figure
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kTeeDown = '\xC2';  // the base line's tick, pointing at a label
constexpr char kHorizontal = '\xC4';
constexpr char kBottomRight = '\xD9';
constexpr char kTopLeft = '\xDA';

// The boxes: as kestiv's bulletin draws them, 10 columns in, 57 inside.
constexpr std::size_t kBoxIndent = 10;
constexpr std::size_t kBoxInside = 57;
// The chart's axis column (counted from 1), at least.
constexpr std::size_t kLeastAxis = 9;
// Every seventh day has its label, tonight's the last.
constexpr int kLabelEvery = 7;
// The legend of the marks, after each mark.
constexpr std::string_view kNoFiguresWords = " no figures for the day   ";
constexpr std::string_view kMoreDaysWords = " the calls of more than one day";
// The rows under the chart: their labels, of one width.
constexpr std::string_view kRowLabels[] = {
    "  Calls, last 7 days  : ",
    "  Calls, last 30 days : ",
    "  Busiest day         : ",
    "  Average CPS rate    : ",
};
// A board of several nodes: the row of each node's calls, under the 30
// days' calls.
constexpr std::string_view kNodesLabel = "  By node, 30 days    : ";
constexpr std::size_t kNodesRowAfter = 1;

struct Cell {
  char byte;
  Colour colour;
};

// The bulletin's lines, cell by cell, made into both files.
class Page {
 public:
  // Puts `text` in `colour` at column `column` (from 1) of the line being
  // made, blanks before it where the line is shorter.
  void put(std::size_t column, std::string_view text, Colour colour) {
    if (line_.size() < column - 1 + text.size())
      line_.resize(column - 1 + text.size(), {' ', kWhite});
    for (std::size_t i = 0; i < text.size(); ++i) line_[column - 1 + i] = {text[i], colour};
  }
  void put(std::size_t column, char byte, Colour colour) {
    put(column, std::string_view(&byte, 1), colour);
  }
  // Adds `text` at the end of the line.
  void add(std::string_view text, Colour colour) { put(line_.size() + 1, text, colour); }
  void add(char byte, Colour colour) { add(std::string_view(&byte, 1), colour); }

  // Ends the line: its blanks at the end left out. In the colour file, the
  // first cell that shows something has its colour set, and every later
  // one whose colour differs from the one set before it; blanks show in any.
  void end_line() {
    while (!line_.empty() && line_.back().byte == ' ') line_.pop_back();
    bool set = false;
    Colour current = kWhite;
    for (const Cell& cell : line_) {
      if (cell.byte != ' ' && (!set || cell.colour != current)) {
        colour_ += kCodes[cell.colour];
        current = cell.colour;
        set = true;
      }
      plain_ += cell.byte;
      colour_ += cell.byte;
    }
    plain_ += kCrLf;
    colour_ += kCrLf;
    line_.clear();
  }

  TrendBulletin pages() {
    // Whatever shows after it, as after KESTIV.SCR, is in white.
    return {plain_, colour_ + std::string(kCodes[kWhite])};
  }

 private:
  std::vector<Cell> line_;
  std::string plain_;
  std::string colour_;
};

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

// A box of kBoxInside columns around `rows`, each in `colour`.
void box(Page& page, const std::vector<std::string>& rows, Colour colour) {
  const std::size_t left = kBoxIndent + 1;
  const std::size_t right = left + kBoxInside + 1;
  page.put(left, kTopLeft, kBlue);
  page.add(std::string(kBoxInside, kHorizontal), kBlue);
  page.put(right, kTopRight, kBlue);
  page.end_line();
  for (const std::string& row : rows) {
    page.put(left, kVertical, kBlue);
    page.add(row.substr(0, kBoxInside), colour);
    page.put(right, kVertical, kBlue);
    page.end_line();
  }
  page.put(left, kBottomLeft, kBlue);
  page.add(std::string(kBoxInside, kHorizontal), kBlue);
  page.put(right, kBottomRight, kBlue);
  page.end_line();
}

std::string centred(std::string_view text, std::size_t width) {
  std::size_t before = (width - text.size()) / 2;
  return std::string(before, ' ') + std::string(text) +
         std::string(width - before - text.size(), ' ');
}

// A bar's height in half cells: its share of the busiest day's, at least
// one half for a day with calls.
int bar_halves(std::uint64_t calls, std::uint64_t busiest) {
  if (calls == 0 || busiest == 0) return 0;
  constexpr std::uint64_t most = 2 * kTrendChartRows;
  // calls <= busiest <= kMostCount: nothing here wraps.
  std::uint64_t halves = (2 * calls * most + busiest) / (2 * busiest);
  return static_cast<int>(std::max<std::uint64_t>(halves, 1));
}

// The nodes' calls in `width` columns: "node1 300, node2 400", each node
// whole, in their order, as many as fit with ", and N more" after them for
// the others; "N nodes, names too long" where not even the first fits.
std::string node_calls_row(const std::vector<NodeCalls>& nodes, std::size_t width) {
  std::string row;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string node = (i == 0 ? "" : ", ") + nodes[i].node + " " + number(nodes[i].calls);
    const std::size_t after = nodes.size() - 1 - i;
    const std::string more = after > 0 ? ", and " + number(after) + " more" : "";
    if (row.size() + node.size() + more.size() > width) {
      if (i == 0) {
        return number(nodes.size()) + (nodes.size() == 1 ? " node, name" : " nodes, names") +
               " too long";
      }
      // The node before this one was put in with room for these words.
      return row + ", and " + number(nodes.size() - i) + " more";
    }
    row += node;
  }
  return row;
}

}  // namespace

std::string trend_heading(std::string_view name) {
  std::string shown(name.substr(0, kWidest));
  for (char& c : shown) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return centre_heading(shown);
}

TrendBulletin draw_trend_bulletin(const TrendDays& days, std::string_view name) {
  constexpr int kDays = TrendDays::kDays;
  const std::vector<NodeCalls> nodes = days.node_calls();
  Page page;
  // The row of the nodes' calls takes the first line's room.
  if (nodes.empty()) page.end_line();
  page.add(trend_heading(name), kWhite);
  page.end_line();
  std::string title = "Calls a day over the last 30 days, to " + days.date(kDays - 1);
  box(page, {centred(title, kBoxInside)}, kCyan);

  std::optional<int> busiest = days.busiest();
  std::uint64_t most = busiest ? days.day(*busiest).calls : 0;
  const std::string scale = busiest ? number(most) : "";
  const std::size_t axis = std::max(kLeastAxis, scale.size() + 2);
  auto bar_column = [&](int i) { return axis + 2 + 2 * static_cast<std::size_t>(i); };
  int halves[kDays];
  for (int i = 0; i < kDays; ++i) halves[i] = bar_halves(days.day(i).calls, most);

  for (int row = 0; row < kTrendChartRows; ++row) {
    // The halves this row starts at, counted from the base.
    const int below = 2 * (kTrendChartRows - 1 - row);
    if (row == 0 && busiest) {
      page.put(axis - 1 - scale.size(), scale, kCyan);
      page.put(axis, kTeeLeft, kBlue);
    } else {
      page.put(axis, kVertical, kBlue);
    }
    for (int i = 0; i < kDays; ++i) {
      if (halves[i] >= below + 2) {
        page.put(bar_column(i), kFullBlock, kGreen);
      } else if (halves[i] == below + 1) {
        page.put(bar_column(i), kLowerHalf, kGreen);
      } else if (below == 0 && days.day(i).good_nights == 0) {
        page.put(bar_column(i), kLightShade, kWhite);
      }
    }
    page.end_line();
  }

  auto labelled = [](int i) { return (kDays - 1 - i) % kLabelEvery == 0; };
  page.put(axis - 2, '0', kCyan);
  page.put(axis, kBottomLeft, kBlue);
  for (int i = 0; i < kDays; ++i) {
    page.put(bar_column(i) - 1, kHorizontal, kBlue);
    if (days.day(i).more_than_a_day) {
      page.put(bar_column(i), kMoreDays, kWhite);
    } else {
      page.put(bar_column(i), labelled(i) ? kTeeDown : kHorizontal, kBlue);
    }
  }
  page.end_line();
  for (int i = 0; i < kDays; ++i) {
    if (!labelled(i)) continue;
    std::string day = number(static_cast<std::uint64_t>(days.day_of_month(i)));
    page.put(bar_column(i) + 1 - day.size(), day, kCyan);
  }
  page.end_line();
  page.put(kBoxIndent + 1, kLightShade, kWhite);
  page.add(kNoFiguresWords, kCyan);
  page.add(kMoreDays, kWhite);
  page.add(kMoreDaysWords, kCyan);
  page.end_line();

  std::string busiest_row = "none";
  if (busiest) {
    busiest_row = days.date(*busiest) + ", " + number(most) + (most == 1 ? " call" : " calls");
  }
  std::int64_t cps = days.average_cps();
  std::string cps_row = cps < 0 ? "-" + number(static_cast<std::uint64_t>(-cps))
                                : number(static_cast<std::uint64_t>(cps));
  const std::string figures[] = {number(days.calls_of_last(7)), number(days.calls_of_last(kDays)),
                                 busiest_row, cps_row};
  std::vector<std::string> rows;
  auto add_row = [&rows](std::string_view label, const std::string& figure) {
    std::string row = std::string(label) + figure;
    rows.push_back(row + std::string(kBoxInside - std::min(kBoxInside, row.size()), ' '));
  };
  for (std::size_t i = 0; i < std::size(kRowLabels); ++i) {
    add_row(kRowLabels[i], figures[i]);
    if (i == kNodesRowAfter && !nodes.empty()) {
      add_row(kNodesLabel, node_calls_row(nodes, kBoxInside - kNodesLabel.size()));
    }
  }
  box(page, rows, kYellow);
  return page.pages();
}
