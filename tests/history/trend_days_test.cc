#include "history/trend_days.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history_lines.h"
#include "history/line_reader.h"

namespace {

// A good night's figures: its Total Calls and its Average CPS Rate as the
// bulletin shows them, the others small.
BulletinFigures figures(std::string calls, std::string cps = "0") {
  BulletinFigures shown = {calls, "1", "2", "3",  "4", "5",  "6",
                           "7",   "8", "9", "10", cps, "12", "13"};
  return shown;
}

std::string good(std::string_view date_time, std::string calls, std::string cps = "0") {
  BulletinFigures shown = figures(calls, cps);
  return history_line(date_time, 0, &shown, "");
}

TrendDays window(std::string_view tonight = "2026-03-14") {
  std::optional<TrendDays> days = TrendDays::ending_on(tonight);
  EXPECT_TRUE(days) << tonight;
  return *days;
}

TrendDays read_lines(const std::vector<std::string>& lines,
                     std::string_view tonight = "2026-03-14") {
  TrendDays days = window(tonight);
  for (const std::string& line : lines) days.take_line(line);
  return days;
}

// All a window holds, as text: each day with calls or nights, then the rate.
// The text in pieces, through the history's reader.
void take_text(TrendDays& days, const std::vector<std::string>& pieces) {
  LineReader reader([&days](const LineReader::Line& line) {
    days.take_line(line.text);
    return true;
  });
  for (const std::string& piece : pieces) reader.take(piece);
  reader.end();
}

std::string held(const TrendDays& days) {
  std::string text;
  for (int i = 0; i < TrendDays::kDays; ++i) {
    const TrendDays::Day& day = days.day(i);
    if (day.calls == 0 && day.good_nights == 0) continue;
    text += days.date(i) + " " + std::to_string(day.calls) + "/" + std::to_string(day.good_nights) +
            " ";
  }
  return text + "cps " + std::to_string(days.average_cps());
}

TEST(TrendDays, TheWindowIsTheThirtyDaysEndingTonight) {
  struct Case {
    const char* tonight;
    const char* first;
    int first_day;
  };
  const Case cases[] = {
      {"2026-03-14", "2026-02-13", 13},
      {"2024-03-01", "2024-02-01", 1},  // a leap year: 29 February is a day of it
      {"2023-03-01", "2023-01-31", 31},
      {"2026-01-10", "2025-12-12", 12},
      {"2000-03-01", "2000-02-01", 1},
      {"1900-03-01", "1900-01-31", 31},
  };
  for (const Case& c : cases) {
    TrendDays days = window(c.tonight);
    EXPECT_EQ(days.date(0), c.first) << c.tonight;
    EXPECT_EQ(days.day_of_month(0), c.first_day) << c.tonight;
    EXPECT_EQ(days.date(TrendDays::kDays - 1), c.tonight);
  }
  EXPECT_EQ(window("2024-03-01").date(28), "2024-02-29");
  EXPECT_EQ(window("2023-03-01").date(28), "2023-02-28");
  for (const char* no_day : {"2026-02-29", "1900-02-29", "2026-13-01", "2026-00-10", "2026-04-31",
                             "0000-01-01", "2026-3-14", "2026/03/14", "2026-03-14 03:00:00", ""}) {
    EXPECT_FALSE(TrendDays::ending_on(no_day)) << no_day;
  }
}

TEST(TrendDays, OnlyGoodNightsWithFiguresAdd) {
  struct Case {
    const char* what;
    std::string line;
    const char* held;
  };
  BulletinFigures some = figures("60", "1500");
  const Case cases[] = {
      {"a good night", good("2026-03-14 03:00:01", "60", "1500"), "2026-03-14 60/1 cps 1500"},
      {"a good night that said something",
       history_line("2026-03-14 03:00:01", 0, &some, "a, \"b\""), "2026-03-14 60/1 cps 1500"},
      {"a good night of no calls", good("2026-03-14 03:00:01", "0"), "2026-03-14 0/1 cps 0"},
      {"the heading", history_heading(), "cps 0"},
      {"a bad night", history_line("2026-03-14 03:00:01", 70, nullptr, "kestiv-nightly: x"),
       "cps 0"},
      {"a bad night with figures", history_line("2026-03-14 03:00:01", 1, &some, ""), "cps 0"},
      {"a night without a status", history_line("2026-03-14 03:00:01", -1, nullptr, "old"),
       "cps 0"},
      {"status 0 without figures", history_line("2026-03-14 03:00:01", 0, nullptr, ""), "cps 0"},
      {"a status of another form", "2026-03-14 03:00:01,00,60,1,2,3,4,5,6,7,8,9,10,0,12,13,",
       "cps 0"},
      {"a figure missing", "2026-03-14 03:00:01,0,60,1,2,3,4,5,6,7,8,9,10,0,12,", "cps 0"},
      {"a line of the earlier kind", "2026-03-14 03:00:01  kestiv-nightly: KESTIV.SCR is locked",
       "cps 0"},
      {"a line of no kind", "night 5", "cps 0"},
      {"an empty line", "", "cps 0"},
      {"no day of the calendar", good("2026-02-29 03:00:01", "60"), "cps 0"},
      {"no time of day", good("2026-03-14 03-00-01", "60"), "cps 0"},
      {"a date alone", good("2026-03-14", "60"), "cps 0"},
      {"calls that are no number", good("2026-03-14 03:00:01", "6O"), "cps 0"},
      {"calls below none", good("2026-03-14 03:00:01", "-3"), "cps 0"},
      {"calls of another form", good("2026-03-14 03:00:01", "%12E3"), "cps 0"},
      {"a rate that is no number: the calls count", good("2026-03-14 03:00:01", "60", "x"),
       "2026-03-14 60/1 cps 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(held(read_lines({c.line})), c.held) << c.what;
}

TEST(TrendDays, FiguresReadAsKestivWritesThem) {
  struct Case {
    const char* figure;
    const char* calls;
  };
  const Case cases[] = {
      {"0", "0"},
      {"99999", "99999"},
      {"%123456", "123456"},
      {"%123456789", "123456789"},
      {"% 1234E+07", "12340000000"},
      {"% 9999E+10", "99990000000000"},
      {"% 1000E+11", "99999999999999"},  // past the most held
      {"% 3403E+35", "99999999999999"},
      {"%999999999999999999999", "99999999999999"},
      {"  42 ", "42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held(read_lines({good("2026-03-14 03:00:01", c.figure)})),
              std::string("2026-03-14 ") + c.calls + "/1 cps 0")
        << c.figure;
  }
}

TEST(TrendDays, NightsAddUpByDayWithinTheWindow) {
  TrendDays days = read_lines({
      history_heading(), good("2026-02-12 03:00:00", "1000"),  // 30 days before tonight: dropped
      good("2026-02-13 03:00:00", "5"),                        // 29 days before: the first day
      good("2026-03-01 03:00:00", "7"),
      good("2026-03-01 23:10:00", "%100000"),  // a second good night that day
      history_line("2026-03-01 23:50:00", 70, nullptr, "a bad night adds nothing"),
      good("2026-03-14 03:00:00", "20"), good("2026-03-14 07:00:00", "0"),
      good("2026-03-15 00:00:01", "3000"),  // after tonight: left out
  });
  EXPECT_EQ(held(days), "2026-02-13 5/1 2026-03-01 100007/2 2026-03-14 20/2 cps 0");
  EXPECT_EQ(days.calls_of_last(1), 20u);
  EXPECT_EQ(days.calls_of_last(7), 20u);
  EXPECT_EQ(days.calls_of_last(14), 100027u);
  EXPECT_EQ(days.calls_of_last(30), 100032u);
  EXPECT_EQ(days.busiest(), 16);
  // Out of order, as after a clock set back: the same days.
  TrendDays backwards =
      read_lines({good("2026-03-14 03:00:00", "20"), good("2026-03-01 03:00:00", "7"),
                  good("2026-02-13 03:00:00", "5")});
  EXPECT_EQ(held(backwards), "2026-02-13 5/1 2026-03-01 7/1 2026-03-14 20/1 cps 0");
}

TEST(TrendDays, SumsAreHeldAtTheMost) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i)
    lines.push_back(good("2026-03-14 03:00:0" + std::to_string(i), "% 4000E+10"));
  lines.push_back(good("2026-03-13 03:00:00", "% 9000E+10"));
  TrendDays days = read_lines(lines);
  EXPECT_EQ(days.day(29).calls, TrendDays::kMostCount);
  EXPECT_EQ(days.calls_of_last(30), TrendDays::kMostCount);
  EXPECT_EQ(days.busiest(), 29);
}

TEST(TrendDays, TheBusiestDayIsTheLatestOfTheMostCalls) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<int> busiest;
  };
  const Case cases[] = {
      {"no history", {}, std::nullopt},
      {"good nights of no calls", {good("2026-03-14 03:00:00", "0")}, std::nullopt},
      {"one day", {good("2026-03-01 03:00:00", "1")}, 16},
      {"two days alike",
       {good("2026-03-01 03:00:00", "9"), good("2026-03-10 03:00:00", "9"),
        good("2026-03-11 03:00:00", "8")},
       25},
      {"two nights make it",
       {good("2026-03-01 03:00:00", "9"), good("2026-03-10 03:00:00", "5"),
        good("2026-03-10 04:00:00", "5")},
       25},
  };
  for (const Case& c : cases) EXPECT_EQ(read_lines(c.lines).busiest(), c.busiest) << c.what;
}

TEST(TrendDays, TheRateIsTheMeanOfTheNightsRatesRoundedHalfAway) {
  struct Case {
    const char* what;
    std::vector<const char*> rates;  // a good night's each, on the window's days
    std::int64_t average;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"nights without a transfer only", {"0", "0"}, 0},
      {"one", {"1500"}, 1500},
      {"a night without a transfer is left out", {"1500", "0", "2500"}, 2000},
      {"an exact half up", {"1", "2"}, 2},
      {"below a half down", {"1", "1", "2"}, 1},
      {"above a half up", {"1", "2", "2"}, 2},
      {"an exact half away from zero below it", {"-1", "-2"}, -2},
      {"figures past the field", {"%123456", "%123458"}, 123457},
      {"a figure that is no number is left out", {"2000", "x", "1000"}, 1500},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    int day = 1;
    for (const char* rate : c.rates) {
      lines.push_back(
          good("2026-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 03:00:00",
               "10", rate));
      ++day;
    }
    // A rate of a night outside the window, and of a bad night, count for nothing.
    BulletinFigures bad = figures("10", "99999");
    lines.push_back(history_line("2026-03-14 04:00:00", 70, &bad, ""));
    lines.push_back(good("2026-02-01 03:00:00", "10", "99999"));
    EXPECT_EQ(read_lines(lines).average_cps(), c.average) << c.what;
  }
}

TEST(TrendDays, TextInPiecesReadsAsItsLines) {
  // Lines ended by CR LF and by LF alone, a carriage return inside a
  // field, a last line without its end, a line longer than is read.
  const std::string long_said(3000, 'x');
  BulletinFigures some = figures("7", "100");
  const std::vector<std::string> lines = {
      history_heading(),
      good("2026-03-12 03:00:00", "11", "1000"),
      history_line("2026-03-12 03:00:00", 0, &some, long_said),
      "2026-03-13 03:00:00,0,4,1,2,3,4,5,6,7,8,9,10,0,12,13,\"a\rb\"",
      good("2026-03-14 03:00:00", "5", "2000"),
  };
  const std::string text =
      lines[0] + "\r\n" + lines[1] + "\n" + lines[2] + "\r\n" + lines[3] + "\r\n" + lines[4];
  const std::string expected = held(read_lines(lines));
  EXPECT_EQ(expected, "2026-03-12 18/2 2026-03-13 4/1 2026-03-14 5/1 cps 1033");
  for (std::size_t size : {1, 2, 7, 100, 511, 512, 513, 4096}) {
    TrendDays days = window();
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    take_text(days, pieces);
    EXPECT_EQ(held(days), expected) << "pieces of " << size;
  }
  // Cut at every place in two.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    TrendDays days = window();
    take_text(days, {text.substr(0, cut), text.substr(cut)});
    ASSERT_EQ(held(days), expected) << "cut at " << cut;
  }
}

TEST(TrendDays, OnlyALinesFirstBytesAreRead) {
  // A line is read to its 512th byte, whether it comes whole or in pieces;
  // a good night's line says all it has to say before.
  std::string line = good("2026-03-14 03:00:00", "5");
  std::string padded =
      "2026-03-14 03:00:00,0,5," + std::string(600, ' ') + "1,2,3,4,5,6,7,8,9,10,0,12,13,";
  for (const std::string& text : {line, padded}) {
    TrendDays whole = read_lines({text});
    TrendDays pieces = window();
    take_text(pieces, {text + "\r\n"});
    EXPECT_EQ(held(whole), held(pieces));
  }
  EXPECT_EQ(held(read_lines({line})), "2026-03-14 5/1 cps 0");
  EXPECT_EQ(held(read_lines({padded})), "cps 0");
  // A long line cut in the middle of a line end.
  std::string cr_at_end(LineReader::kLineKept - 1, 'x');
  TrendDays days = window();
  take_text(days, {cr_at_end + "\r", "\n" + line + "\r\n"});
  EXPECT_EQ(held(days), "2026-03-14 5/1 cps 0");
}

TEST(TrendDays, AHistoryOfAnyLengthIsRead) {
  // Years of nights, and a line of megabytes with no end for a while: the
  // window holds its days and no more.
  TrendDays days = window();
  std::string text = history_heading() + "\r\n";
  for (int year = 2000; year <= 2026; ++year) {
    for (int month = 1; month <= 12; ++month) {
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-14 03:00:00", year, month);
      text += good(date, "1") + "\r\n";
    }
  }
  take_text(days,
            {text, std::string(8 << 20, 'z'), "\r\n" + good("2026-03-14 04:00:00", "2") + "\r\n"});
  EXPECT_EQ(held(days), "2026-02-14 1/1 2026-03-14 3/2 cps 0");
}

}  // namespace
