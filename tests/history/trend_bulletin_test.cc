#include "history/trend_bulletin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "contract/board_heading.h"
#include "history/history_lines.h"
#include "history/node_calls.h"

namespace {

constexpr int kDays = TrendDays::kDays;
// Tonight's night, at midnight: its calls stand under 2026-03-14, the
// window's last day.
constexpr const char* kTonight = "2026-03-15 00:00:00";

// The colour codes of the bulletin, as KESTIV.SCR has them.
const std::string kCodes[] = {"\x1b[00;37;40;1m", "\x1b[00;34;40;1m", "\x1b[00;36;40;1m",
                              "\x1b[00;32;40;1m", "\x1b[00;33;40;1m"};

// The bytes the drawing may use besides printable ASCII: the blocks, the
// shade and the box-drawing bytes.
const std::string kDrawingBytes = "\xDB\xDC\xB0\xB3\xB4\xBF\xC0\xC2\xC4\xD9\xDA";

std::string good(const std::string& date_time, const std::string& calls,
                 const std::string& cps = "1800", const std::string& said = "") {
  BulletinFigures shown = {calls, "1", "2", "3",  "4", "5",  "6",
                           "7",   "8", "9", "10", cps, "12", "13"};
  return history_line(date_time, 0, &shown, said);
}

// The date `back` days before the window's last day, 2026-03-14
// (2026-02-13 is 29 back, 2026-03-15 is -1).
std::string day_back(int back) {
  if (back == -1) return "2026-03-15";
  TrendDays days = *TrendDays::ending_with_night(kTonight);
  return days.date(kDays - 1 - back);
}

// The good night that counted the calls of the day `back` days back, at
// the midnight after it: its calls stand under that day, whatever the time
// since the night before.
std::string night_of(int back, const std::string& calls, const std::string& cps = "1800") {
  return good(day_back(back - 1) + " 00:00:00", calls, cps);
}

// A history of good nights: calls by days back, the oldest first.
std::vector<std::string> nights(const std::map<int, std::string>& calls_by_back) {
  std::vector<std::string> lines = {history_heading()};
  for (auto it = calls_by_back.rbegin(); it != calls_by_back.rend(); ++it) {
    lines.push_back(night_of(it->first, it->second));
  }
  return lines;
}

TrendBulletin drawn(const std::vector<std::string>& lines,
                    std::string_view name = "Night Owl BBS") {
  TrendDays days = *TrendDays::ending_with_night(kTonight);
  for (const std::string& line : lines) days.take_line(line);
  return draw_trend_bulletin(days, name);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(at, text.size()) << "the last line has its CR LF";
  return lines;
}

std::string without_codes(std::string text) {
  for (const std::string& code : kCodes) {
    for (std::size_t at; (at = text.find(code)) != std::string::npos;) text.erase(at, code.size());
  }
  return text;
}

// The chart as the plain file draws it: each bar's half cells, the days
// with a shade and those with a "+" under them, the scale's figure.
constexpr int kChartTop = 5;  // the index of the chart's first line
constexpr int kBase = kChartTop + kTrendChartRows;
// The legend under the labels, as the plain file has it.
const std::string kLegend =
    std::string(10, ' ') + "\xB0 no figures for the day   + the calls of more than one day";

struct Chart {
  std::vector<int> halves;
  std::vector<int> shades;  // the days (by index)
  std::vector<int> more;    // the days (by index)
  std::string scale;
};

Chart chart_of(const std::vector<std::string>& lines) {
  Chart chart;
  const std::string& base = lines[kBase];
  std::size_t axis = base.find('\xC0');
  EXPECT_NE(axis, std::string::npos);
  chart.scale = lines[kChartTop].substr(0, axis);
  chart.scale.erase(0, chart.scale.find_first_not_of(' '));
  chart.scale.erase(chart.scale.find_last_not_of(' ') + 1);
  for (int i = 0; i < kDays; ++i) {
    std::size_t column = axis + 2 + 2 * static_cast<std::size_t>(i);
    int halves = 0;
    bool top = true;  // above the bar's top: blanks; at it, a half or full; below, full
    bool shade = false;
    for (int row = kChartTop; row < kBase; ++row) {
      char cell = column < lines[row].size() ? lines[row][column] : ' ';
      if (top && cell == ' ') continue;
      if (cell == '\xB0') {
        EXPECT_EQ(row, kBase - 1) << "day " << i << ": a shade in the lowest row only";
        shade = true;
        continue;
      }
      EXPECT_TRUE(cell == '\xDB' || (top && cell == '\xDC')) << "day " << i << " row " << row;
      halves += cell == '\xDB' ? 2 : 1;
      top = false;
    }
    chart.halves.push_back(halves);
    if (shade) chart.shades.push_back(i);
    if (base[column] == '+') chart.more.push_back(i);
    EXPECT_TRUE(base[column] == '+' || base[column] == '\xC4' || base[column] == '\xC2') << i;
    // Between the bars, no block.
    for (int row = kChartTop; row < kBase; ++row) {
      if (column - 1 < lines[row].size()) {
        EXPECT_EQ(lines[row][column - 1], ' ');
      }
    }
  }
  return chart;
}

// The four rows under the chart, their figures alone.
std::vector<std::string> figures_of(const std::vector<std::string>& lines) {
  std::vector<std::string> figures;
  for (int row = 19; row < 23; ++row) {
    std::string inside = lines[row].substr(11, 57);
    std::string figure = inside.substr(inside.find(": ") + 2);
    figures.push_back(figure.substr(0, figure.find_last_not_of(' ') + 1));
  }
  return figures;
}

// What every trend bulletin is: 24 lines, each ended by CR LF, none past 79
// columns, of printable ASCII and the drawing's bytes; the colour file the
// plain one with the five codes put in.
void check_form(const TrendBulletin& bulletin, bool ascii_name = true) {
  std::vector<std::string> lines = lines_of(bulletin.plain);
  EXPECT_EQ(lines.size(), 24u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 79u) << "line " << i + 1;
    if (i == 1 && !ascii_name) continue;
    for (char c : lines[i]) {
      EXPECT_TRUE((c >= ' ' && c <= '~') || kDrawingBytes.find(c) != std::string::npos)
          << "line " << i + 1 << " byte " << static_cast<int>(static_cast<unsigned char>(c));
    }
  }
  EXPECT_EQ(without_codes(bulletin.colour), bulletin.plain);
  EXPECT_EQ(without_codes(bulletin.colour).find('\x1b'), std::string::npos);
}

// A bar's half cells, worked out here on their own: the share of 20 in
// floating point, rounded half away from zero, one at least for calls.
std::vector<int> shares(const std::vector<double>& calls) {
  double most = 0;
  for (double c : calls) most = std::max(most, c);
  std::vector<int> halves;
  for (double c : calls) {
    int share = most > 0 ? static_cast<int>(std::round(20 * c / most)) : 0;
    halves.push_back(c > 0 ? std::max(share, 1) : 0);
  }
  return halves;
}

struct Case {
  const char* what;
  std::vector<std::string> history;
  std::vector<int> halves;  // the 30 bars, the oldest first
  std::vector<int> shades;  // the days (by index) without figures
  std::vector<int> more;    // the days (by index) of more than one day's calls
  const char* scale;
  std::vector<std::string> figures;  // 7 days, 30 days, busiest, rate
};

std::vector<int> bars(const std::map<int, int>& halves_by_back) {
  std::vector<int> halves(kDays, 0);
  for (auto [back, h] : halves_by_back) halves[kDays - 1 - back] = h;
  return halves;
}

std::vector<int> days_back(const std::vector<int>& backs) {
  std::vector<int> days;
  for (int i = 0; i < kDays; ++i) {
    for (int back : backs) {
      if (kDays - 1 - back == i) days.push_back(i);
    }
  }
  return days;
}

std::vector<int> all_but(const std::vector<int>& backs) {
  std::vector<int> days;
  std::vector<int> kept = days_back(backs);
  for (int i = 0; i < kDays; ++i) {
    if (std::find(kept.begin(), kept.end(), i) == kept.end()) days.push_back(i);
  }
  return days;
}

std::vector<Case> cases() {
  std::vector<Case> cases;
  cases.push_back({"an empty history", {}, bars({}), all_but({}), {}, "", {"0", "0", "none", "0"}});
  cases.push_back({"only its heading",
                   {history_heading()},
                   bars({}),
                   all_but({}),
                   {},
                   "",
                   {"0", "0", "none", "0"}});
  cases.push_back({"one day: the board's first night",
                   nights({{0, "12"}}),
                   bars({{0, 20}}),
                   all_but({0}),
                   {},
                   "12",
                   {"12", "12", "2026-03-14, 12 calls", "1800"}});
  {
    // 30 days of 1 to 30 calls, and the same with 10 older, busier days before.
    std::map<int, std::string> month;
    std::vector<double> calls;
    for (int back = 29; back >= 0; --back) {
      month[back] = std::to_string(30 - back);
      calls.push_back(30 - back);
    }
    std::vector<int> halves = shares(calls);
    cases.push_back({"30 days",
                     nights(month),
                     halves,
                     {},
                     {},
                     "30",
                     {"189", "465", "2026-03-14, 30 calls", "1800"}});
    std::map<int, std::string> longer = month;
    for (int back = 30; back < 40; ++back) longer[back] = "1000";
    cases.push_back({"40 days: the 10 oldest are not shown",
                     nights(longer),
                     halves,
                     {},
                     {},
                     "30",
                     {"189", "465", "2026-03-14, 30 calls", "1800"}});
  }
  cases.push_back({"gaps: days without a night, and one of no calls",
                   nights({{29, "10"}, {20, "5"}, {19, "0"}, {3, "10"}}),
                   bars({{29, 20}, {20, 10}, {3, 20}}),
                   all_but({29, 20, 19, 3}),
                   days_back({20, 3}),
                   "10",
                   {"10", "25", "2026-03-11, 10 calls", "1800"}});
  {
    std::vector<std::string> history = nights({{5, "8"}});
    history.push_back(history_line(day_back(4) + " 03:00:00", 1, nullptr, "a bad night alone"));
    BulletinFigures figures = {"500", "1", "2", "3",  "4",    "5",  "6",
                               "7",   "8", "9", "10", "9000", "12", "13"};
    history.push_back(history_line(day_back(3) + " 03:00:00", 2, &figures, "bad, with figures"));
    history.push_back(history_line(day_back(2) + " 03:00:00", -1, nullptr, "of the earlier kind"));
    history.push_back(night_of(1, "4"));
    history.push_back(history_line(day_back(0) + " 04:00:00", 70, nullptr, "kestiv-nightly: x"));
    cases.push_back({"bad nights add nothing",
                     history,
                     bars({{5, 20}, {1, 10}}),
                     all_but({5, 1}),
                     days_back({1}),
                     "8",
                     {"12", "12", "2026-03-09, 8 calls", "1800"}});
  }
  {
    std::vector<std::string> history = {
        history_heading(), night_of(1, "25"), good(day_back(0) + " 23:10:00", "15", "2200"),
        good(day_back(0) + " 23:50:00", "0", "0"), night_of(0, "10")};
    cases.push_back({"two nights a day add up",
                     history,
                     bars({{0, 20}, {1, 20}}),
                     all_but({0, 1}),
                     {},
                     "25",
                     {"50", "50", "2026-03-14, 25 calls", "1933"}});
  }
  cases.push_back({"a busiest day of 1",
                   nights({{10, "1"}, {9, "0"}, {0, "0"}}),
                   bars({{10, 20}}),
                   all_but({10, 9, 0}),
                   days_back({0}),
                   "1",
                   {"0", "1", "2026-03-04, 1 call", "1800"}});
  cases.push_back({"a busiest day of 99,999",
                   nights({{4, "99999"}, {3, "50000"}, {2, "2500"}, {1, "2499"}, {0, "1"}}),
                   bars({{4, 20}, {3, 10}, {2, 1}, {1, 1}, {0, 1}}),
                   all_but({4, 3, 2, 1, 0}),
                   {},
                   "99999",
                   {"154999", "154999", "2026-03-10, 99999 calls", "1800"}});
  cases.push_back({"a busiest day past the field",
                   nights({{6, "%123456"}, {5, "%100000"}, {0, "61728"}}),
                   bars({{6, 20}, {5, 16}, {0, 10}}),
                   all_but({6, 5, 0}),
                   days_back({0}),
                   "123456",
                   {"285184", "285184", "2026-03-08, 123456 calls", "1800"}});
  cases.push_back({"a busiest day of eleven digits",
                   nights({{1, "% 1234E+07"}, {0, "%617000000"}}),
                   bars({{1, 20}, {0, 1}}),
                   all_but({1, 0}),
                   {},
                   "12340000000",
                   {"12957000000", "12957000000", "2026-03-13, 12340000000 calls", "1800"}});
  cases.push_back(
      {"a busiest day of the most held",
       nights({{0, "% 9999E+20"}, {29, "1"}}),
       bars({{0, 20}, {29, 1}}),
       all_but({0, 29}),
       days_back({0}),
       "99999999999999",
       {"99999999999999", "99999999999999", "2026-03-14, 99999999999999 calls", "1800"}});
  {
    std::map<int, std::string> equal;
    for (int back = 0; back < kDays; ++back) equal[back] = "7";
    cases.push_back({"all days equal",
                     nights(equal),
                     std::vector<int>(kDays, 20),
                     {},
                     {},
                     "7",
                     {"49", "210", "2026-03-14, 7 calls", "1800"}});
  }
  cases.push_back({"a small day still shows a half cell",
                   nights({{2, "1000"}, {1, "1"}, {0, "24"}}),
                   bars({{2, 20}, {1, 1}, {0, 1}}),
                   all_but({2, 1, 0}),
                   {},
                   "1000",
                   {"1025", "1025", "2026-03-12, 1000 calls", "1800"}});
  cases.push_back({"exact halves round up",
                   nights({{3, "40"}, {2, "1"}, {1, "3"}, {0, "5"}}),
                   bars({{3, 20}, {2, 1}, {1, 2}, {0, 3}}),
                   all_but({3, 2, 1, 0}),
                   {},
                   "40",
                   {"49", "49", "2026-03-11, 40 calls", "1800"}});
  return cases;
}

TEST(TrendBulletin, DrawsEachHistory) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TrendBulletin bulletin = drawn(c.history);
    check_form(bulletin);
    std::vector<std::string> lines = lines_of(bulletin.plain);
    ASSERT_EQ(lines.size(), 24u);
    Chart chart = chart_of(lines);
    EXPECT_EQ(chart.halves, c.halves);
    EXPECT_EQ(chart.shades, c.shades);
    EXPECT_EQ(chart.more, c.more);
    EXPECT_EQ(chart.scale, c.scale);
    EXPECT_EQ(figures_of(lines), c.figures);
    EXPECT_EQ(lines[kBase + 2], kLegend);
    // Every seventh day has its label, the last day's the last, under its
    // bar, with a tick above it but where a "+" stands.
    std::size_t axis = lines[kBase].find('\xC0');
    for (int i = kDays - 1; i >= 0; i -= 7) {
      std::size_t column = axis + 2 + 2 * static_cast<std::size_t>(i);
      TrendDays days = *TrendDays::ending_with_night(kTonight);
      std::string label = lines[kBase + 1].substr(column - 1, 2);
      EXPECT_EQ(std::stoi(label), days.day_of_month(i)) << i;
      if (std::find(chart.more.begin(), chart.more.end(), i) == chart.more.end()) {
        EXPECT_EQ(lines[kBase][column], '\xC2') << i;
      }
    }
  }
}

TEST(TrendBulletin, TheChartMovesRightForAWideScaleOnly) {
  // The axis in column 9 up to seven digits, one more for each past them;
  // the last bar at most in column 76.
  const std::pair<const char*, std::size_t> cases[] = {{"1", 9},           {"99999", 9},
                                                       {"%1234567", 9},    {"%12345678", 10},
                                                       {"% 1234E+07", 13}, {"% 9999E+30", 16}};
  for (auto [calls, column] : cases) {
    std::vector<std::string> lines = lines_of(drawn(nights({{0, calls}})).plain);
    EXPECT_EQ(lines[kBase].find('\xC0') + 1, column) << calls;
    EXPECT_EQ(lines[kChartTop].size(), column + 60) << calls;
  }
}

// The bulletin as text: code page 437's bytes it uses as UTF-8.
std::string as_utf8(const std::string& text) {
  const std::map<char, const char*> glyphs = {
      {'\xB3', "\u2502"}, {'\xB4', "\u2524"}, {'\xBF', "\u2510"}, {'\xC0', "\u2514"},
      {'\xC2', "\u252C"}, {'\xC4', "\u2500"}, {'\xD9', "\u2518"}, {'\xDA', "\u250C"},
      {'\xDB', "\u2588"}, {'\xDC', "\u2584"}, {'\xB0', "\u2591"}};
  std::string out;
  for (char c : text) {
    auto glyph = glyphs.find(c);
    if (glyph == glyphs.end()) {
      out += c;
    } else {
      out += glyph->second;
    }
  }
  return out;
}

TEST(TrendBulletin, TheFormLineByLine) {
  // Days back 21 and 0 each have a second night at 05:00; the nights of
  // 22, 15, 8 and 2 days back each count more than a day.
  std::vector<std::string> history = {
      history_heading(),  night_of(29, "3"),
      night_of(22, "20"), good(day_back(21) + " 05:00:00", "1", "0"),
      night_of(21, "13"), night_of(15, "0"),
      night_of(8, "7"),   night_of(2, "9"),
      night_of(1, "18"),  good(day_back(0) + " 05:00:00", "4", "2150"),
      night_of(0, "16")};
  TrendBulletin bulletin = drawn(history, "The Night Owl BBS - Node 1");
  const char* expected[] = {
      "",
      "                           The Night Owl BBS - Node 1",
      "          ┌─────────────────────────────────────────────────────────┐",
      "          │    Calls a day over the last 30 days, to 2026-03-14     │",
      "          └─────────────────────────────────────────────────────────┘",
      "     20 ┤               █                                           █",
      "        │               █                                         █ █",
      "        │               █                                         █ █",
      "        │               █ █                                       █ █",
      "        │               █ █                                       █ █",
      "        │               █ █                                     ▄ █ █",
      "        │               █ █                         ▄           █ █ █",
      "        │               █ █                         █           █ █ █",
      "        │ ▄             █ █                         █           █ █ █",
      "        │ █ ░ ░ ░ ░ ░ ░ █ █ ░ ░ ░ ░ ░   ░ ░ ░ ░ ░ ░ █ ░ ░ ░ ░ ░ █ █ █",
      "      0 └───┬───────────+─┬───────────+─┬───────────+─┬─────────+───┬",
      "           14            21            28             7            14",
      "          ░ no figures for the day   + the calls of more than one day",
      "          ┌─────────────────────────────────────────────────────────┐",
      "          │  Calls, last 7 days  : 47                               │",
      "          │  Calls, last 30 days : 91                               │",
      "          │  Busiest day         : 2026-03-14, 20 calls             │",
      "          │  Average CPS rate    : 1839                             │",
      "          └─────────────────────────────────────────────────────────┘",
  };

  std::vector<std::string> lines = lines_of(bulletin.plain);
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(as_utf8(lines[i]), expected[i]) << i + 1;
  // In colour: each line's first shown byte has its colour, every change
  // of colour after it its code; the file ends in white.
  std::vector<std::string> colour =
      lines_of(bulletin.colour.substr(0, bulletin.colour.size() - kCodes[0].size()));
  EXPECT_TRUE(bulletin.colour.ends_with("\r\n" + kCodes[0]));
  const std::string white = kCodes[0], blue = kCodes[1], cyan = kCodes[2], green = kCodes[3],
                    yellow = kCodes[4];
  EXPECT_EQ(colour[0], "");
  EXPECT_EQ(colour[1], std::string(27, ' ') + white + "The Night Owl BBS - Node 1");
  // Blanks take the colour that stands.
  EXPECT_EQ(colour[3], std::string(10, ' ') + blue + "\xB3    " + cyan +
                           "Calls a day over the last 30 days, to 2026-03-14     " + blue + "\xB3");
  EXPECT_EQ(colour[5], "     " + cyan + "20 " + blue + "\xB4" + "               " + green + "\xDB" +
                           std::string(43, ' ') + "\xDB");
  // The shades in white, the bars in green.
  EXPECT_TRUE(
      colour[14].starts_with("        " + blue + "\xB3 " + green + "\xDB " + white + "\xB0 \xB0"))
      << as_utf8(colour[14]);
  EXPECT_TRUE(colour[15].starts_with("      " + cyan + "0 " + blue + "\xC0\xC4\xC4\xC4\xC2" +
                                     std::string(11, '\xC4') + white + "+" + blue + "\xC4\xC2"))
      << as_utf8(colour[15]);
  EXPECT_TRUE(colour[15].ends_with(white + "+" + blue + "\xC4\xC4\xC4\xC2")) << as_utf8(colour[15]);
  EXPECT_EQ(colour[16], "           " + cyan +
                            "14            21            28             7"
                            "            14");
  EXPECT_EQ(colour[17], std::string(10, ' ') + white + "\xB0 " + cyan +
                            "no figures for the day   " + white + "+ " + cyan +
                            "the calls of more than one day");
  EXPECT_EQ(colour[19], std::string(10, ' ') + blue + "\xB3  " + yellow +
                            "Calls, last 7 days  : 47                               " + blue +
                            "\xB3");
}

TEST(TrendBulletin, TheHeadingIsKestivsOnOneLine) {
  struct Case {
    const char* what;
    std::string name;
    std::string heading;
  };
  const Case cases[] = {
      {"a name", "Night Owl BBS", centre_heading("Night Owl BBS")},
      {"no name", "", std::string(40, ' ')},
      {"code-page-437 bytes kept", "Caf\x82 \xB0\xDB", centre_heading("Caf\x82 \xB0\xDB")},
      {"control bytes shown as ?", "A\x1b[2J\tB\x7f\n", centre_heading("A?[2J?B??")},
      {"79 bytes", std::string(79, 'n'), std::string(79, 'n')},
      {"cut at 79", std::string(78, 'n') + "xyz", std::string(78, 'n') + "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trend_heading(c.name), c.heading) << c.what;
    TrendBulletin bulletin = drawn({}, c.name);
    check_form(bulletin, false);
    EXPECT_EQ(lines_of(bulletin.plain)[1], c.heading.substr(0, c.heading.find_last_not_of(' ') + 1))
        << c.what;
  }
}

TEST(TrendBulletin, TheSameDaysDrawTheSameBytes) {
  // Nights at the midnight after their days, or at 23:00 of them: the same
  // days, the same bytes.
  TrendBulletin at_midnight = drawn(nights({{2, "3"}, {1, "20"}, {0, "16"}}));
  TrendBulletin before_midnight =
      drawn({history_heading(), good(day_back(2) + " 23:00:00", "3"),
             good(day_back(1) + " 23:00:00", "20"), good(day_back(0) + " 23:00:00", "16")});
  EXPECT_EQ(at_midnight.plain, before_midnight.plain);
  EXPECT_EQ(at_midnight.colour, before_midnight.colour);
}

// The line of the box's row of the nodes' calls, `figure` after its label.
std::string nodes_row(const std::string& figure) {
  std::string inside = "  By node, 30 days    : " + figure;
  return std::string(10, ' ') + "\xB3" + inside + std::string(57 - inside.size(), ' ') + "\xB3";
}

TEST(TrendBulletin, TheNodesRowTakesTheFirstLinesRoom) {
  // Each history with every good night saying its nodes' calls: the same
  // bulletin, its first line gone and the row under the 30 days' calls, in
  // both files; where no good night stands in the window, the same bytes.
  const std::string words = node_calls_words({{"node1", 1}, {"node2", 2}});
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> history = c.history;
    TrendDays days = *TrendDays::ending_with_night(kTonight);
    for (std::string& line : history) {
      if (line.ends_with(",") && line.find(",0,") == 19) line += "\"" + words + "\"";
      days.take_line(line);
    }
    TrendBulletin plain = drawn(c.history);
    TrendBulletin with_nodes = drawn(history);
    check_form(with_nodes);
    if (c.shades.size() == static_cast<std::size_t>(kDays)) {
      EXPECT_EQ(with_nodes.plain, plain.plain);
      EXPECT_EQ(with_nodes.colour, plain.colour);
      continue;
    }
    std::uint64_t nights = 0;
    for (int i = 0; i < kDays; ++i) nights += days.day(i).good_nights;
    std::vector<std::string> expected = lines_of(plain.plain);
    expected.erase(expected.begin());
    expected.insert(expected.begin() + 20, nodes_row("node1 " + std::to_string(nights) +
                                                     ", node2 " + std::to_string(2 * nights)));
    EXPECT_EQ(lines_of(with_nodes.plain), expected);
    // In colour: the same shift, the row in the rows' yellow.
    const std::string& blue = kCodes[1];
    std::string row = expected[20];
    std::string colour_row = row.substr(0, 10) + blue + "\xB3" + row.substr(11, 2) + kCodes[4] +
                             row.substr(13, 55) + blue + "\xB3";
    std::string colour = plain.colour.substr(2);
    std::size_t at = 0;
    for (int line = 0; line < 20; ++line) at = colour.find("\r\n", at) + 2;
    colour.insert(at, colour_row + "\r\n");
    EXPECT_EQ(with_nodes.colour, colour);
  }
}

TEST(TrendBulletin, TheNodesRowShowsTheNodesThatFitWhole) {
  const std::string a32(32, 'a'), b32(32, 'b'), c32(32, 'c');
  std::vector<NodeCalls> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back({"n" + std::to_string(i), 10});
  struct Case {
    const char* what;
    std::vector<NodeCalls> nodes;
    std::string row;
  };
  const Case cases[] = {
      {"three nodes",
       {{"node1", 300}, {"node2", 400}, {"node3", 534}},
       "node1 300, node2 400, node3 534"},
      {"a node of no calls", {{"node1", 0}, {"node2", 12}}, "node1 0, node2 12"},
      {"the row's width to the column",
       {{"node1", 300}, {"node2", 400}, {"node03", 5345}},
       "node1 300, node2 400, node03 5345"},
      {"a column past it",
       {{"node1", 300}, {"node2", 400}, {"node003", 5345}},
       "node1 300, node2 400, and 1 more"},
      {"many nodes", twenty, "n1 10, n2 10, n3 10, and 17 more"},
      {"one node of a long name", {{std::string(27, 'x'), 99999}}, std::string(27, 'x') + " 99999"},
      {"counts of fourteen digits",
       {{"node1", 99999999999999}, {"node2", 99999999999999}},
       "node1 99999999999999, and 1 more"},
      {"a short name, then names of 32", {{"a", 1}, {a32, 2}, {b32, 3}}, "a 1, and 2 more"},
      {"names of 32", {{a32, 1}, {b32, 2}, {c32, 3}}, "3 nodes, names too long"},
      {"one name of 32", {{a32, 99999999999999}}, "1 node, name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrendBulletin bulletin = drawn({history_heading(), good(day_back(-1) + " 00:00:00", "10",
                                                            "1800", node_calls_words(c.nodes))});
    check_form(bulletin);
    std::vector<std::string> lines = lines_of(bulletin.plain);
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[20], nodes_row(c.row));
    EXPECT_EQ(lines[0], trend_heading("Night Owl BBS").substr(0, lines[0].size()));
  }
}

}  // namespace
