#pragma once

// The days of the trend bulletin (trend_bulletin.h), read from the board's
// history of nights (night_history.h): the 30 days that end with the day
// tonight's calls stand under, each with the calls of the good nights
// charted under it, and what the average CPS rate of those nights needs.
// Pure: the caller reads the history and hands it over a line at a time,
// and whatever the history's length this holds no more than 31 days.
//
// The day a night's calls stand under (calls_day): a good night counts the
// log lines written since the good night before it, its window; its calls
// stand under the calendar day that holds the most of that window, the
// later of two that hold as much. So with a night at 04:30 the calls of the
// day before stand under the day before, and with one at 23:45 under the
// same day. The times are the local dates and times the history holds, as
// the clock showed them (a change to or from summer time moves nothing).
// A night with no good night before it, or whose good night before it is
// not earlier (a clock set back), is taken as a day's: its window is the 24
// hours before it. A night whose window is longer than a day and a half
// (after a bad or missed night) charts more than one day's calls.
//
// What a line adds:
// - A good night's line: its date and time "YYYY-MM-DD HH:MM:SS" (a day
//   of the calendar), status "0" and the fourteen figures, Total Calls
//   read as a count. It ends the window of the next good night; its calls
//   add to the day they stand under, and its Average CPS Rate, where it
//   reads as a number other than 0, to the rates averaged. A good night
//   whose figures cannot be read still ends the next night's window, and
//   adds nothing.
// - Any other line adds nothing: the heading, a bad night (status other
//   than 0, or none), a line without its fields, one of the earlier kind,
//   one of no kind, a night later than tonight's.
// A figure reads as kestiv writes a count field (contract/bulletin_rows.h):
// its digits ("60", "-3"), after a "%" past the field ("%123456"), or as
// four digits and a power of ten ("% 1234E+07" is 12340000000). A count
// past kMostCount is held as kMostCount, and so is a sum.
//
// A board of several nodes: a night's line says its nodes' calls among
// what it said (history/node_calls.h). The nights whose calls stand under
// a day of the window, and only those, add them to each node's sum over
// the window (node_calls); a night that says none adds to no node.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/figure_count.h"
#include "history/node_calls.h"

// The day a night's calls stand under, by the rule above.
struct CallsDay {
  std::string date;              // "YYYY-MM-DD"
  bool more_than_a_day = false;  // its window is longer than a day and a half
};

// The day the calls of the night of `night` stand under, the good night
// before it being that of `previous` (empty where there was none), both
// "YYYY-MM-DD HH:MM:SS" as the history holds them. Nothing when `night` is
// no date and time of the calendar (years 0001 to 9999); a `previous` that
// is none is taken as no good night before it.
std::optional<CallsDay> calls_day(std::string_view previous, std::string_view night);

class TrendDays {
 public:
  static constexpr int kDays = 30;
  // The largest count held (history/figure_count.h).
  static constexpr std::uint64_t kMostCount = ::kMostCount;

  struct Day {
    std::uint64_t calls = 0;        // the sum of Total Calls of its good nights
    std::uint64_t good_nights = 0;  // how many good nights with figures stand under it
    bool more_than_a_day = false;   // one of them charts more than one day's calls
  };

  // The 30 days that end with the day the calls of tonight's night stand
  // under, tonight being the night of `tonight`, "YYYY-MM-DD HH:MM:SS" in
  // local time (its line may be among those read or not), none of them with
  // a night yet; nothing when `tonight` is no date and time of the calendar
  // (years 0001 to 9999).
  static std::optional<TrendDays> ending_with_night(std::string_view tonight);

  // One line of the history, without its line end, as the history's reader
  // (history/line_reader.h) hands it on: a long line's start. The lines
  // come in the history's order, the oldest first.
  void take_line(std::string_view line);

  // Day `i` of the window: 0 the oldest, kDays - 1 the day tonight's calls
  // stand under.
  const Day& day(int i) const { return days_[static_cast<std::size_t>(first() + i)]; }
  // Its date, "YYYY-MM-DD", and its day of the month.
  std::string date(int i) const;
  int day_of_month(int i) const;
  // The earliest date, "YYYY-MM-DD", of a night whose calls may stand
  // under a day of the window, whichever day it ends with.
  std::string earliest_date() const;

  // The calls of the last `count` days, the window's last included.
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

  // The most nodes held: a night that names one past them, among the
  // nights under the days held, adds to no node. A night's line says at
  // most a hundred or so (history/line_reader.h keeps its first bytes).
  static constexpr std::size_t kMostNodes = 256;

  // Each node's calls over the window: the sum of the calls that the nights
  // whose calls stand under its days (those the days' calls count) say the
  // node had, held at kMostCount. The nodes in the order of the latest of
  // those nights that names any (the last read), then the others in the
  // order they were first met among those nights. None when none of those
  // nights names a node: a board of one log, or a month before its nodes.
  std::vector<NodeCalls> node_calls() const;

 private:
  // The days held: the 31 that end with tonight's date. Tonight's calls
  // stand under it or under the day before, which the history before
  // tonight decides.
  static constexpr int kHeld = kDays + 1;

  TrendDays(std::int64_t day, std::int64_t seconds) : tonight_day_(day), tonight_(seconds) {}
  // Where the window starts among the days held: 1 where it ends with
  // tonight's date, else 0.
  int first() const;

  std::int64_t tonight_day_;  // days since 1970-01-01
  std::int64_t tonight_;      // seconds since 1970-01-01 00:00:00, as the clock shows them
  // The latest good night read that is earlier than tonight: where the
  // window of the next one starts, and of tonight's.
  std::optional<std::int64_t> previous_;
  std::array<Day, kHeld> days_{};
  std::array<std::int64_t, kHeld> cps_sum_{};
  std::array<std::uint64_t, kHeld> cps_nights_{};

  // A node's calls under each day held, and when it was first met under
  // each (0 where no night under it named the node).
  struct NodeDays {
    std::string name;
    std::array<std::uint64_t, kHeld> calls{};
    std::array<std::uint64_t, kHeld> first_met{};
  };
  void add_node_calls(std::size_t at, const std::vector<NodeCalls>& nodes);
  // The names met in the nights under the days held, in the history's
  // order: a count that orders them, and the nights that named them.
  std::uint64_t names_met_ = 0;
  std::vector<NodeDays> nodes_;  // in the order first met
  // Under each day held, the latest night that named nodes: when it was
  // read (0 for none) and its nodes, as places in nodes_.
  std::array<std::uint64_t, kHeld> latest_read_{};
  std::array<std::vector<std::size_t>, kHeld> latest_nodes_{};
};
