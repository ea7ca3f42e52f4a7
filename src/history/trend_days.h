#pragma once

// The days of the trend bulletin (trend_bulletin.h), read from the board's
// history of nights (night_history.h): the 30 days that end with tonight's
// date, each with the calls of its good nights, and what the average CPS
// rate of those nights needs. Pure: the caller reads the history and hands
// it over a line at a time, and whatever the history's length this holds
// no more than the window's 30 days.
//
// What a line adds:
// - A good night's line: its date and time "YYYY-MM-DD HH:MM:SS" (a day
//   of the calendar), status "0" and the fourteen figures, Total Calls
//   read as a count. Its calls add to its day's, and its Average CPS Rate,
//   where it reads as a number other than 0, to the rates averaged.
// - Any other line adds nothing: the heading, a bad night (status other
//   than 0, or none), a line without figures, one of the earlier kind, one
//   of no kind, a night before the window or after tonight.
// A figure reads as kestiv writes a count field (contract/bulletin_rows.h):
// its digits ("60", "-3"), after a "%" past the field ("%123456"), or as
// four digits and a power of ten ("% 1234E+07" is 12340000000). A count
// past kMostCount is held as kMostCount, and so is a sum.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/figure_count.h"

class TrendDays {
 public:
  static constexpr int kDays = 30;
  // The largest count held (history/figure_count.h).
  static constexpr std::uint64_t kMostCount = ::kMostCount;

  struct Day {
    std::uint64_t calls = 0;        // the sum of Total Calls of its good nights
    std::uint64_t good_nights = 0;  // how many good nights it had
  };

  // The 30 days that end with `tonight`, "YYYY-MM-DD" in local time, none
  // of them with a night yet; nothing when `tonight` is no day of the
  // calendar (years 0001 to 9999).
  static std::optional<TrendDays> ending_on(std::string_view tonight);

  // One line of the history, without its line end, as the history's reader
  // (history/line_reader.h) hands it on: a long line's start.
  void take_line(std::string_view line);

  // Day `i` of the window: 0 the oldest, kDays - 1 tonight.
  const Day& day(int i) const { return days_[i]; }
  // Its date, "YYYY-MM-DD", and its day of the month.
  std::string date(int i) const;
  int day_of_month(int i) const;

  // The calls of the last `count` days, tonight's included.
  std::uint64_t calls_of_last(int count) const;
  // The busiest day: the one with the most calls, the latest of those
  // that have as many; nothing when no day had a call.
  std::optional<int> busiest() const;
  // The average CPS rate of the window's good nights: the mean of the
  // nights' own Average CPS Rate figures, those of 0 left out, rounded to a
  // whole number with an exact half away from zero, as the bulletin rounds;
  // 0 when no night had one.
  //
  // Why so: a night's figure is itself the mean of that night's transfer
  // rates, and the history does not keep how many transfers each had, so
  // the mean of all the month's transfers cannot be made again; each night
  // weighs the same. A night without a transfer shows 0 in kestiv's
  // bulletin (it had no rate, not a rate of 0): counting it would pull the
  // month's rate down on every quiet night.
  std::int64_t average_cps() const;

 private:
  explicit TrendDays(std::int64_t tonight) : tonight_(tonight) {}

  std::int64_t tonight_;  // days since 1970-01-01
  std::array<Day, kDays> days_{};
  std::int64_t cps_sum_ = 0;
  std::uint64_t cps_nights_ = 0;
};
