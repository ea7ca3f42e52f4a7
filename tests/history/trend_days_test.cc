#include "history/trend_days.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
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

// The midnight after `date`, "YYYY-MM-DD 00:00:00": a night then has all
// of its window before midnight, so its calls stand under `date` whatever
// the time since the night before it. Worked out here with the standard
// library's calendar.
std::string midnight_after(std::string_view date) {
  using namespace std::chrono;
  year_month_day day{
      year{std::stoi(std::string(date.substr(0, 4)))},
      month{static_cast<unsigned>(std::stoi(std::string(date.substr(5, 2))))},
      std::chrono::day{static_cast<unsigned>(std::stoi(std::string(date.substr(8, 2))))}};
  year_month_day next{sys_days{day} + days{1}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u 00:00:00", static_cast<int>(next.year()),
                static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
  return text;
}

// The good night that counted the calls of `date`, at the midnight after it.
std::string counted(std::string_view date, std::string calls, std::string cps = "0") {
  return good(midnight_after(date), calls, cps);
}

// Tonight, for the tests that are not about where a night's calls stand:
// its calls stand under 2026-03-14, whatever the history.
constexpr const char* kTonight = "2026-03-15 00:00:00";

TrendDays window(std::string_view tonight = kTonight) {
  std::optional<TrendDays> days = TrendDays::ending_with_night(tonight);
  EXPECT_TRUE(days) << tonight;
  return *days;
}

TrendDays read_lines(const std::vector<std::string>& lines, std::string_view tonight = kTonight) {
  TrendDays days = window(tonight);
  for (const std::string& line : lines) days.take_line(line);
  return days;
}

// All a window holds, as text: each day with calls or nights ("+" where it
// holds more than one day's calls), then the rate.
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
            (day.more_than_a_day ? "+" : "") + " ";
  }
  return text + "cps " + std::to_string(days.average_cps());
}

TEST(TrendDays, ANightsCallsStandUnderTheDayThatHoldsMostOfItsWindow) {
  struct Case {
    const char* what;
    const char* previous;  // the good night before, "" for none
    const char* night;
    const char* day;
    bool more_than_a_day;
  };
  const Case cases[] = {
      // Daily schedules.
      {"00:05", "2026-03-13 00:05:01", "2026-03-14 00:05:02", "2026-03-13", false},
      {"04:30", "2026-03-13 04:30:00", "2026-03-14 04:30:01", "2026-03-13", false},
      {"12:00, a second later than the night before", "2026-03-13 12:00:00", "2026-03-14 12:00:01",
       "2026-03-14", false},
      {"12:00, a second earlier", "2026-03-13 12:00:02", "2026-03-14 12:00:01", "2026-03-14",
       false},
      {"12:00 to the second: as much on each day, the later", "2026-03-13 12:00:00",
       "2026-03-14 12:00:00", "2026-03-14", false},
      {"11:59:59", "2026-03-13 11:59:59", "2026-03-14 11:59:59", "2026-03-13", false},
      {"23:45", "2026-03-13 23:45:01", "2026-03-14 23:45:00", "2026-03-14", false},
      // A board's first night: a day's window.
      {"a first night at 04:30", "", "2026-03-14 04:30:00", "2026-03-13", false},
      {"a first night at 23:45", "", "2026-03-14 23:45:00", "2026-03-14", false},
      {"a first night at noon", "", "2026-03-14 12:00:00", "2026-03-14", false},
      {"a good night before it that is no time", "2026-03-13", "2026-03-14 04:30:00", "2026-03-13",
       false},
      // After a bad night, or none: two days' calls, under the day that
      // holds the most of them.
      {"04:30, a bad or missed night before", "2026-03-12 04:30:00", "2026-03-14 04:30:00",
       "2026-03-13", true},
      {"23:45, a bad or missed night before", "2026-03-12 23:45:00", "2026-03-14 23:45:00",
       "2026-03-13", true},
      {"04:30, a week off", "2026-03-07 04:30:00", "2026-03-14 04:30:00", "2026-03-13", true},
      {"the machine off at 04:30, started at 15:00", "2026-03-13 04:30:00", "2026-03-14 15:00:00",
       "2026-03-13", false},
      {"and the night after it", "2026-03-14 15:00:00", "2026-03-15 04:30:00", "2026-03-14", false},
      {"a day and a half", "2026-03-12 16:30:00", "2026-03-14 04:30:00", "2026-03-13", false},
      {"a second past a day and a half", "2026-03-12 16:29:59", "2026-03-14 04:30:00", "2026-03-13",
       true},
      // Two nights on one day: the 04:30 one, then one by hand.
      {"the night run again by hand", "2026-03-14 04:30:00", "2026-03-14 09:40:00", "2026-03-14",
       false},
      {"the night after it", "2026-03-14 09:40:00", "2026-03-15 04:30:00", "2026-03-14", false},
      {"a second run a second later", "2026-03-14 04:30:00", "2026-03-14 04:30:01", "2026-03-14",
       false},
      // A clock set back: the night is taken as a day's.
      {"a good night before it that is later", "2026-03-14 05:00:00", "2026-03-14 04:30:00",
       "2026-03-13", false},
      {"one at the same second", "2026-03-14 04:30:00", "2026-03-14 04:30:00", "2026-03-13", false},
      // A month's end, a leap day and a year's end.
      {"the last of February", "2026-02-28 04:30:00", "2026-03-01 04:30:00", "2026-02-28", false},
      {"a leap day", "2024-02-29 04:30:00", "2024-03-01 04:30:00", "2024-02-29", false},
      {"the last of December at 04:30", "2026-12-31 04:30:00", "2027-01-01 04:30:00", "2026-12-31",
       false},
      {"the first of January at 23:45", "2026-12-31 23:45:00", "2027-01-01 23:45:00", "2027-01-01",
       false},
      {"the year's end at 00:05", "2026-12-31 00:05:00", "2027-01-01 00:05:00", "2026-12-31",
       false},
      {"the year's end, a missed night", "2026-12-30 04:30:00", "2027-01-01 04:30:00", "2026-12-31",
       true},
      // Summer time, as the history holds the local clock: a 02:30 night
      // cron runs at 03:00 on the morning the clock skips 02:00 to 03:00;
      // a schedule kept in UTC an hour later on the local clock; a night
      // run again in the hour that comes twice when the clock goes back.
      {"02:30 run at 03:00 as the clock goes forward", "2026-03-28 02:30:01", "2026-03-29 03:00:01",
       "2026-03-28", false},
      {"and the 02:30 after it", "2026-03-29 03:00:01", "2026-03-30 02:30:01", "2026-03-29", false},
      {"04:30 UTC, 05:30 then 06:30 on the clock", "2026-03-28 05:30:00", "2026-03-29 06:30:00",
       "2026-03-28", false},
      {"23:30 UTC, 01:30 then 00:30 on the clock", "2026-10-25 01:30:00", "2026-10-26 00:30:00",
       "2026-10-25", false},
      {"02:30 again as the clock goes back", "2026-10-25 02:30:01", "2026-10-25 02:10:00",
       "2026-10-24", false},
  };
  for (const Case& c : cases) {
    std::optional<CallsDay> day = calls_day(c.previous, c.night);
    ASSERT_TRUE(day) << c.what;
    EXPECT_EQ(day->date, c.day) << c.what;
    EXPECT_EQ(day->more_than_a_day, c.more_than_a_day) << c.what;
  }
  for (const char* no_time :
       {"2026-03-14", "2026-02-29 04:30:00", "2026-03-14 24:00:00", "2026-03-14 12:60:00",
        "2026-03-14 12:00:61", "2026-03-14 4:30:00", "2026-03-14T04:30:00", ""}) {
    EXPECT_FALSE(calls_day("2026-03-13 04:30:00", no_time)) << no_time;
  }
  EXPECT_EQ(calls_day("", "2026-06-30 23:59:60")->date, "2026-06-30");  // a leap second
}

TEST(TrendDays, TheWindowIsTheThirtyDaysEndingWithTheDayOfTonightsCalls) {
  struct Case {
    const char* tonight;
    const char* first;
    int first_day;
    const char* last;
  };
  const Case cases[] = {
      {"2026-03-14 23:45:00", "2026-02-13", 13, "2026-03-14"},
      {"2026-03-15 04:30:00", "2026-02-13", 13, "2026-03-14"},
      {"2024-03-01 23:45:00", "2024-02-01", 1, "2024-03-01"},  // a leap year
      {"2023-03-01 23:45:00", "2023-01-31", 31, "2023-03-01"},
      {"2026-01-10 23:45:00", "2025-12-12", 12, "2026-01-10"},
      {"2027-01-01 04:30:00", "2026-12-02", 2, "2026-12-31"},
      {"2000-03-01 23:45:00", "2000-02-01", 1, "2000-03-01"},
      {"1900-03-01 23:45:00", "1900-01-31", 31, "1900-03-01"},
  };
  for (const Case& c : cases) {
    TrendDays days = window(c.tonight);
    EXPECT_EQ(days.date(0), c.first) << c.tonight;
    EXPECT_EQ(days.day_of_month(0), c.first_day) << c.tonight;
    EXPECT_EQ(days.date(TrendDays::kDays - 1), c.last) << c.tonight;
  }
  EXPECT_EQ(window("2024-03-01 23:45:00").date(28), "2024-02-29");
  EXPECT_EQ(window("2023-03-01 23:45:00").date(28), "2023-02-28");
  // Tonight at 04:30: after a good night the morning before, the window
  // ends the day before; after one late the evening before, tonight.
  TrendDays after_morning = read_lines({good("2026-03-14 04:30:00", "1")}, "2026-03-15 04:30:00");
  EXPECT_EQ(after_morning.date(TrendDays::kDays - 1), "2026-03-14");
  TrendDays after_evening = read_lines({good("2026-03-14 23:50:00", "1")}, "2026-03-15 04:30:00");
  EXPECT_EQ(after_evening.date(TrendDays::kDays - 1), "2026-03-15");
  for (const char* no_time :
       {"2026-02-29 03:00:00", "1900-02-29 03:00:00", "2026-13-01 03:00:00", "2026-00-10 03:00:00",
        "2026-04-31 03:00:00", "0000-01-01 03:00:00", "2026-3-14 03:00:00", "2026/03/14 03:00:00",
        "2026-03-14", "2026-03-14 25:00:00", ""}) {
    EXPECT_FALSE(TrendDays::ending_with_night(no_time)) << no_time;
  }
}

TEST(TrendDays, OnlyGoodNightsWithFiguresAdd) {
  struct Case {
    const char* what;
    std::string line;
    const char* held;
  };
  BulletinFigures some = figures("60", "1500");
  const std::string at = midnight_after("2026-03-14");
  const Case cases[] = {
      {"a good night", good(at, "60", "1500"), "2026-03-14 60/1 cps 1500"},
      {"a good night that said something", history_line(at, 0, &some, "a, \"b\""),
       "2026-03-14 60/1 cps 1500"},
      {"a good night of no calls", good(at, "0"), "2026-03-14 0/1 cps 0"},
      {"the heading", history_heading(), "cps 0"},
      {"a bad night", history_line(at, 70, nullptr, "kestiv-nightly: x"), "cps 0"},
      {"a bad night with figures", history_line(at, 1, &some, ""), "cps 0"},
      {"a night without a status", history_line(at, -1, nullptr, "old"), "cps 0"},
      {"status 0 without figures", history_line(at, 0, nullptr, ""), "cps 0"},
      {"a status of another form", at + ",00,60,1,2,3,4,5,6,7,8,9,10,0,12,13,", "cps 0"},
      {"a figure missing", at + ",0,60,1,2,3,4,5,6,7,8,9,10,0,12,", "cps 0"},
      {"a line of the earlier kind", at + "  kestiv-nightly: KESTIV.SCR is locked", "cps 0"},
      {"a line of no kind", "night 5", "cps 0"},
      {"an empty line", "", "cps 0"},
      {"no day of the calendar", good("2026-02-29 03:00:01", "60"), "cps 0"},
      {"no time of day", good("2026-03-14 03-00-01", "60"), "cps 0"},
      {"past the day's hours", good("2026-03-14 24:00:00", "60"), "cps 0"},
      {"a date alone", good("2026-03-14", "60"), "cps 0"},
      {"calls that are no number", good(at, "6O"), "cps 0"},
      {"calls below none", good(at, "-3"), "cps 0"},
      {"calls of another form", good(at, "%12E3"), "cps 0"},
      {"a rate that is no number: the calls count", good(at, "60", "x"), "2026-03-14 60/1 cps 0"},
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
    EXPECT_EQ(held(read_lines({counted("2026-03-14", c.figure)})),
              std::string("2026-03-14 ") + c.calls + "/1 cps 0")
        << c.figure;
  }
}

TEST(TrendDays, NightsAddUpUnderTheDaysOfTheirCallsWithinTheWindow) {
  // Nights at 04:30, tonight's too: its calls stand under 2026-03-13, so
  // the window is 2026-02-12 to 2026-03-13.
  TrendDays days = read_lines(
      {
          history_heading(),
          good("2026-02-12 04:30:00", "1000"),     // under 2026-02-11: before the window
          good("2026-02-13 04:30:00", "5"),        // under 2026-02-12, the window's first day
          good("2026-03-01 04:30:00", "7"),        // after 16 days: under 2026-02-28, marked
          good("2026-03-01 09:10:00", "%100000"),  // run again by hand: under 2026-03-01
          history_line("2026-03-01 23:50:00", 70, nullptr, "a bad night adds nothing"),
          good("2026-03-02 04:30:00", "3"),  // from 09:10: under 2026-03-01 too
          history_line("2026-03-03 04:30:00", 0, nullptr, "no figures: ends a window, adds none"),
          good("2026-03-04 04:30:00", "8"),     // from 2026-03-03: under 2026-03-03
          good("2026-03-13 04:30:00", "20"),    // after 9 days: under 2026-03-12, marked
          good("2026-03-14 04:30:00", "0"),     // tonight's own: under 2026-03-13
          good("2026-03-14 04:30:01", "3000"),  // later than tonight: left out
      },
      "2026-03-14 04:30:00");
  EXPECT_EQ(days.date(0), "2026-02-12");
  EXPECT_EQ(days.date(TrendDays::kDays - 1), "2026-03-13");
  EXPECT_EQ(held(days),
            "2026-02-12 5/1 2026-02-28 7/1+ 2026-03-01 100003/2 2026-03-03 8/1 2026-03-12 20/1+ "
            "2026-03-13 0/1 cps 0");
  EXPECT_EQ(days.calls_of_last(1), 0u);
  EXPECT_EQ(days.calls_of_last(2), 20u);
  EXPECT_EQ(days.calls_of_last(7), 20u);
  EXPECT_EQ(days.calls_of_last(14), 100038u);
  EXPECT_EQ(days.calls_of_last(30), 100043u);
  EXPECT_EQ(days.busiest(), 17);
  // The history's times going back, as after a clock set back: a night
  // not later than the latest good night before it is taken as a day's.
  TrendDays back = read_lines({good("2026-03-10 04:30:00", "4"), good("2026-03-12 04:30:00", "6"),
                               good("2026-03-11 23:00:00", "9"), good("2026-03-13 04:30:00", "1")},
                              "2026-03-14 04:30:00");
  EXPECT_EQ(held(back), "2026-03-09 4/1 2026-03-11 15/2+ 2026-03-12 1/1 cps 0");
}

TEST(TrendDays, AMonthOfTheGuidesScheduleChartsEachDaysCallsUnderThatDay) {
  // 30 days over a year's end, the calls made each evening and counted by
  // the night at 04:30 after: two bad nights, one missed night, and one
  // night run again by hand at 09:40 after two calls that morning.
  struct Call {
    int day;      // of the 30, 0 for 2026-12-10
    int seconds;  // of the day
  };
  auto date = [](int day) {
    int in_december = 10 + day;
    char text[16];
    if (in_december <= 31) {
      std::snprintf(text, sizeof text, "2026-12-%02d", in_december);
    } else {
      std::snprintf(text, sizeof text, "2027-01-%02d", in_december - 31);
    }
    return std::string(text);
  };
  auto calls_made = [](int day) { return 20 + (day * 7) % 13; };
  std::vector<Call> calls;
  for (int day = 0; day < 30; ++day) {
    for (int i = 0; i < calls_made(day); ++i) calls.push_back({day, 18 * 3600 + i * 300});
  }
  const int rerun = 17;
  calls.push_back({rerun, 8 * 3600 + 900});
  calls.push_back({rerun, 8 * 3600 + 960});
  // The nights: each day's 04:30, counting the calls since the last good
  // night; the 04:30 of day 30 is tonight's.
  const std::set<int> bad = {6, 22}, missed = {13};
  struct Night {
    int day;
    int seconds;
  };
  std::vector<Night> nights;
  for (int day = 1; day <= 30; ++day) {
    if (missed.count(day) == 0) nights.push_back({day, 4 * 3600 + 1800});
    if (day == rerun) nights.push_back({day, 9 * 3600 + 2400});
  }
  auto before = [](int day, int seconds, const Night& night) {
    return day < night.day || (day == night.day && seconds <= night.seconds);
  };
  std::vector<std::string> history = {history_heading()};
  std::optional<Night> last_good;
  for (const Night& night : nights) {
    char time[16];
    std::snprintf(time, sizeof time, " %02d:%02d:00", night.seconds / 3600,
                  night.seconds / 60 % 60);
    std::string date_time = date(night.day) + time;
    if (bad.count(night.day) != 0) {
      history.push_back(
          history_line(date_time, 70, nullptr, "kestiv-nightly: KESTIV.BBS is locked"));
      continue;
    }
    int counted = 0;
    for (const Call& call : calls) {
      if (before(call.day, call.seconds, night) &&
          !(last_good && before(call.day, call.seconds, *last_good))) {
        ++counted;
      }
    }
    history.push_back(good(date_time, std::to_string(counted), "1900"));
    last_good = night;
  }
  TrendDays days = read_lines(history, date(30) + " 04:30:00");
  // By hand: each day's calls under it; where the night that would have
  // counted a day failed or was missed, that day has no figures and the
  // day after holds both, marked.
  for (int day = 0; day < 30; ++day) {
    SCOPED_TRACE(date(day));
    EXPECT_EQ(days.date(day), date(day));
    const TrendDays::Day& shown = days.day(day);
    bool uncounted = bad.count(day + 1) || missed.count(day + 1);
    bool after_uncounted = day > 0 && (bad.count(day) || missed.count(day));
    std::uint64_t want = uncounted ? 0 : calls_made(day) + (day == rerun ? 2 : 0);
    if (after_uncounted) want += calls_made(day - 1);
    EXPECT_EQ(shown.calls, want);
    EXPECT_EQ(shown.good_nights, uncounted ? 0u : day == rerun ? 2u : 1u);
    EXPECT_EQ(shown.more_than_a_day, after_uncounted);
  }
  EXPECT_EQ(days.date(TrendDays::kDays - 1), "2027-01-08");
}

TEST(TrendDays, SumsAreHeldAtTheMost) {
  std::vector<std::string> lines = {counted("2026-03-13", "% 9000E+10")};
  for (int i = 0; i < 3; ++i) {
    lines.push_back(good("2026-03-14 20:00:0" + std::to_string(i), "% 4000E+10"));
  }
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
      {"good nights of no calls", {counted("2026-03-14", "0")}, std::nullopt},
      {"one day", {counted("2026-03-01", "1")}, 16},
      {"two days alike",
       {counted("2026-03-01", "9"), counted("2026-03-10", "9"), counted("2026-03-11", "8")},
       25},
      {"two nights make it",
       {counted("2026-03-01", "9"), counted("2026-03-09", "0"), good("2026-03-10 20:00:00", "5"),
        counted("2026-03-10", "5")},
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
    // A rate of a night under a day before the window counts for nothing.
    lines.push_back(counted("2026-02-12", "10", "99999"));
    int day = 1;
    for (const char* rate : c.rates) {
      lines.push_back(
          counted("2026-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day), "10", rate));
      ++day;
    }
    // Nor does that of a bad night.
    BulletinFigures bad = figures("10", "99999");
    lines.push_back(history_line("2026-03-14 04:00:00", 70, &bad, ""));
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
      history_line("2026-03-12 20:00:00", 0, &some, long_said),
      counted("2026-03-12", "11", "1000"),
      "2026-03-14 00:00:00,0,4,1,2,3,4,5,6,7,8,9,10,0,12,13,\"a\rb\"",
      counted("2026-03-14", "5", "2000"),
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
  std::string line = counted("2026-03-14", "5");
  std::string padded = midnight_after("2026-03-14") + ",0,5," + std::string(600, ' ') +
                       "1,2,3,4,5,6,7,8,9,10,0,12,13,";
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
  // Years of nights, a month apart, and a line of megabytes with no end for
  // a while: the window holds its days and no more.
  TrendDays days = window();
  std::string text = history_heading() + "\r\n";
  for (int year = 2000; year <= 2026; ++year) {
    for (int month = 1; month <= 12; ++month) {
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-15 00:00:00", year, month);
      text += good(date, "1") + "\r\n";
    }
  }
  take_text(days, {text, std::string(8 << 20, 'z'), "\r\n" + counted("2026-03-14", "2") + "\r\n"});
  EXPECT_EQ(held(days), "2026-02-14 1/1+ 2026-03-14 3/2+ cps 0");
}

// A good night of a board of several nodes: `words` what it said, as
// node_calls_words writes it ("calls by node: a 1, b 2"); its Total Calls 9.
std::string of_nodes(std::string_view date_time, std::string_view words) {
  BulletinFigures shown = figures("9");
  return history_line(date_time, 0, &shown, words);
}

// The nodes' sums as text, "a 3, b 4"; empty for none.
std::string node_sums(const TrendDays& days) {
  std::string text;
  for (const NodeCalls& node : days.node_calls()) {
    text += (text.empty() ? "" : ", ") + node.node + " " + std::to_string(node.calls);
  }
  return text;
}

TEST(TrendDays, EachNodesCallsAddUpOverTheNightsOfTheWindow) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* tonight;
    const char* sums;
  };
  const std::string cut_short =
      of_nodes(midnight_after("2026-03-10"), "calls by node: a 1, " + std::string(600, 'b') + " 2");
  BulletinFigures some = figures("9");
  const Case cases[] = {
      {"a board of one log", {history_heading(), counted("2026-03-13", "5")}, kTonight, ""},
      {"the nights of the window",
       {history_heading(), of_nodes(midnight_after("2026-03-01"), "calls by node: a 1, b 20"),
        of_nodes(midnight_after("2026-03-02"), "calls by node: a 2, b 0"),
        of_nodes("2026-03-14 23:00:00", "calls by node: a 300, b 4000")},
       kTonight,
       "a 303, b 4020"},
      // Tonight's calls stand under 2026-03-14: the window starts with
      // 2026-02-13, and the night at its midnight stands under the day before.
      {"by the days the nights' calls stand under",
       {of_nodes("2026-02-13 00:00:00", "calls by node: a 1000"),
        of_nodes("2026-02-14 00:00:00", "calls by node: a 1"),
        of_nodes("2026-03-15 00:00:00", "calls by node: a 20"),
        of_nodes("2026-03-15 00:00:01", "calls by node: a 300")},
       kTonight,
       "a 21"},
      // After a good night late the evening before, tonight's calls stand
      // under tonight's date: the window starts a day later.
      {"a window that ends with tonight's date",
       {of_nodes("2026-02-14 00:00:00", "calls by node: a 1000"),
        of_nodes("2026-02-15 00:00:00", "calls by node: a 1"),
        of_nodes("2026-03-14 23:50:00", "calls by node: a 20")},
       "2026-03-15 04:30:00",
       "a 21"},
      {"nights that add to no node",
       {of_nodes(midnight_after("2026-03-01"), "calls by node: a 1"), counted("2026-03-02", "5"),
        history_line(midnight_after("2026-03-03"), 1, &some, "calls by node: a 1000"),
        history_line(midnight_after("2026-03-04"), 0, nullptr, "calls by node: a 1000"),
        of_nodes(midnight_after("2026-03-05"), "calls by node: a 1x"), cut_short,
        of_nodes(midnight_after("2026-03-06"), "calls by node: a 20")},
       kTonight,
       "a 21"},
      {"only a month of nights without words",
       {of_nodes(midnight_after("2026-02-01"), "calls by node: a 1"), counted("2026-03-13", "5")},
       kTonight,
       ""},
      {"a node added",
       {of_nodes(midnight_after("2026-03-01"), "calls by node: a 1, b 2"),
        of_nodes(midnight_after("2026-03-02"), "calls by node: a 10, c 30, b 20")},
       kTonight,
       "a 11, c 30, b 22"},
      {"a node removed: after the latest night's nodes",
       {of_nodes(midnight_after("2026-03-01"), "calls by node: a 1, b 2, c 3"),
        of_nodes(midnight_after("2026-03-02"), "calls by node: a 10, c 30")},
       kTonight,
       "a 11, c 33, b 2"},
      // The window of tonight at 04:30 after a good night at 23:50 starts
      // with 2026-02-14; the night of 2026-02-14 00:00 is outside it.
      {"the others in the order first met in the window",
       {of_nodes("2026-02-14 00:00:00", "calls by node: z 1000, y 1000, w 1000"),
        of_nodes("2026-02-15 00:00:00", "calls by node: x 1"),
        of_nodes("2026-03-01 00:00:00", "calls by node: y 2, z 3"),
        of_nodes("2026-03-14 23:50:00", "calls by node: a 4")},
       "2026-03-15 04:30:00",
       "a 4, x 1, y 2, z 3"},
      {"the latest night is the last read, whatever its day",
       {of_nodes("2026-03-12 23:00:00", "calls by node: a 1, b 2"),
        of_nodes("2026-03-11 23:00:00", "calls by node: b 3, a 4")},
       kTonight,
       "b 5, a 5"},
      {"a name's letters as they stand",
       {of_nodes(midnight_after("2026-03-01"), "calls by node: Node1 1, node1 2")},
       kTonight,
       "Node1 1, node1 2"},
      {"sums held at the most",
       {of_nodes(midnight_after("2026-03-01"), "calls by node: a 99999999999999"),
        of_nodes(midnight_after("2026-03-02"), "calls by node: a 1, b 18446744073709551615")},
       kTonight,
       "a 99999999999999, b 99999999999999"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(node_sums(read_lines(c.lines, c.tonight)), c.sums) << c.what;
}

TEST(TrendDays, ANightNamingANodePastTheMostHeldAddsToNone) {
  // Nights of 32 nodes each, a day apart, all of new names: eight fill
  // what is held; a ninth with one held node and one new adds to neither.
  std::vector<std::string> lines;
  std::string expected;
  for (std::size_t night = 0; night * 32 < TrendDays::kMostNodes; ++night) {
    std::vector<NodeCalls> nodes;
    for (std::size_t i = 0; i < 32; ++i) nodes.push_back({"n" + std::to_string(night * 32 + i), 1});
    lines.push_back(
        of_nodes("2026-03-0" + std::to_string(night + 1) + " 12:00:00", node_calls_words(nodes)));
  }
  lines.push_back(of_nodes("2026-03-10 12:00:00", "calls by node: n0 5, new 7"));
  TrendDays days = read_lines(lines);
  std::vector<NodeCalls> sums = days.node_calls();
  ASSERT_EQ(sums.size(), TrendDays::kMostNodes);
  EXPECT_EQ(sums.front(), (NodeCalls{"n224", 1}));
  EXPECT_EQ(sums[32], (NodeCalls{"n0", 1}));
}

}  // namespace
