#include "history/trend_days.h"

#include <algorithm>
#include <limits>

#include "contract/bulletin_rows.h"
#include "history/figure_count.h"
#include "history/line_reader.h"

namespace {

// Before the Line field, a night's line has its date and time, its status
// and the fourteen figures, each ended by a comma.
constexpr std::size_t kFieldsBeforeLine = 2 + std::tuple_size_v<BulletinFigures>;
constexpr std::size_t kDateTime = 19;  // "YYYY-MM-DD HH:MM:SS"

// The figure named `name` (as the history's heading names it) among the
// fourteen: the place of the label that is the name and a colon, blanks
// around them.
constexpr std::size_t figure_index(std::string_view name) {
  auto names = [name](std::string_view label) {
    label.remove_prefix(label.find_first_not_of(' '));
    label.remove_suffix(label.size() - 1 - label.find_last_not_of(' '));
    if (!label.ends_with(':')) return false;
    label.remove_suffix(1);
    return label.substr(0, label.find_last_not_of(' ') + 1) == name;
  };
  for (std::size_t row = 0; row < std::size(kBulletinRows); ++row) {
    if (names(kBulletinRows[row].left_label)) return 2 * row;
    if (names(kBulletinRows[row].right_label)) return 2 * row + 1;
  }
  return std::tuple_size_v<BulletinFigures>;
}
constexpr std::size_t kTotalCalls = figure_index("Total Calls");
constexpr std::size_t kAverageCps = figure_index("Average CPS Rate");
static_assert(kTotalCalls < std::tuple_size_v<BulletinFigures> &&
                  kAverageCps < std::tuple_size_v<BulletinFigures>,
              "both figures the trend reads are the bulletin's");

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil), and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

// The day number of "YYYY-MM-DD", a day of the calendar in years 1 to 9999.
std::optional<std::int64_t> day_number(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(date[i])) return std::nullopt;
  }
  unsigned year = digits_value(date.substr(0, 4));
  unsigned month = digits_value(date.substr(5, 2));
  unsigned day = digits_value(date.substr(8, 2));
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year == 0 || month < 1 || month > 12 || day < 1 ||
      day > kMonthDays[month - 1] + (month == 2 && leap)) {
    return std::nullopt;
  }
  return days_from_civil(year, month, day);
}

std::string date_text(std::int64_t day_number) {
  Civil civil = civil_from_days(day_number);
  std::string text = std::to_string(civil.year);
  text.insert(0, text.size() < 4 ? 4 - text.size() : 0, '0');
  for (unsigned part : {civil.month, civil.day}) {
    text += '-';
    text += static_cast<char>('0' + part / 10);
    text += static_cast<char>('0' + part % 10);
  }
  return text;
}

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
constexpr std::int64_t kDayAndAHalf = kDaySeconds * 3 / 2;

// "YYYY-MM-DD HH:MM:SS" with a day of the calendar and a time of day: its
// day number and its seconds since 1970-01-01 00:00:00, as the clock shows
// them. A leap second counts as the second before it.
struct Moment {
  std::int64_t day;
  std::int64_t seconds;
};

std::optional<Moment> moment(std::string_view date_time) {
  if (date_time.size() != kDateTime || date_time[10] != ' ' || date_time[13] != ':' ||
      date_time[16] != ':') {
    return std::nullopt;
  }
  for (std::size_t i : {11, 12, 14, 15, 17, 18}) {
    if (!is_digit(date_time[i])) return std::nullopt;
  }
  unsigned hours = digits_value(date_time.substr(11, 2));
  unsigned minutes = digits_value(date_time.substr(14, 2));
  unsigned seconds = digits_value(date_time.substr(17, 2));
  std::optional<std::int64_t> day = day_number(date_time.substr(0, 10));
  if (!day || hours > 23 || minutes > 59 || seconds > 60) return std::nullopt;
  seconds = std::min(seconds, 59u);
  return Moment{*day, *day * kDaySeconds + hours * 3600 + minutes * 60 + seconds};
}

// Where a night's calls stand: the day that holds the most of its window,
// the later of two that hold as much, and whether the window is longer
// than a day and a half. A window that does not start before the night is
// the day before it.
struct Charted {
  std::int64_t day;
  bool more_than_a_day;
};

Charted charted(const std::optional<std::int64_t>& previous, const Moment& night) {
  std::int64_t start =
      previous && *previous < night.seconds ? *previous : night.seconds - kDaySeconds;
  std::int64_t midnight = night.day * kDaySeconds;
  // No day before the night's holds more of it than the day just before:
  // that day holds all of itself, or all there is of the window before
  // midnight.
  std::int64_t on_its_day = night.seconds - midnight;
  std::int64_t on_the_day_before = midnight - std::max(start, midnight - kDaySeconds);
  return {on_its_day >= on_the_day_before ? night.day : night.day - 1,
          night.seconds - start > kDayAndAHalf};
}

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) {
  // Both at most kMostCount: their sum does not wrap.
  return std::min(a + b, TrendDays::kMostCount);
}

std::int64_t clamped_sum(std::int64_t sum, std::int64_t value) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  if (value > 0 && sum > kMost - value) return kMost;
  if (value < 0 && sum < -kMost - value) return -kMost;
  return sum + value;
}

}  // namespace

std::optional<CallsDay> calls_day(std::string_view previous, std::string_view night) {
  std::optional<Moment> at = moment(night);
  if (!at) return std::nullopt;
  std::optional<Moment> before = moment(previous);
  Charted day = charted(before ? std::optional(before->seconds) : std::nullopt, *at);
  return CallsDay{date_text(day.day), day.more_than_a_day};
}

std::optional<TrendDays> TrendDays::ending_with_night(std::string_view tonight) {
  std::optional<Moment> at = moment(tonight);
  if (!at) return std::nullopt;
  return TrendDays(at->day, at->seconds);
}

void TrendDays::take_line(std::string_view line) {
  line = line.substr(0, LineReader::kLineKept);
  const std::string_view kept = line;
  std::string_view fields[kFieldsBeforeLine];
  for (std::string_view& field : fields) {
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return;
    field = line.substr(0, comma);
    line.remove_prefix(comma + 1);
  }
  if (fields[1] != "0") return;
  std::optional<Moment> night = moment(fields[0]);
  if (!night || night->seconds > tonight_) return;
  Charted where = charted(previous_, *night);
  // A good night counted the log whether its figures can be read or not:
  // the next night's window starts with it.
  if (night->seconds < tonight_) {
    previous_ = previous_ ? std::max(*previous_, night->seconds) : night->seconds;
  }
  std::optional<std::int64_t> calls = read_figure(fields[2 + kTotalCalls]);
  if (!calls || *calls < 0) return;
  std::int64_t held = where.day - (tonight_day_ - (kHeld - 1));
  if (held < 0 || held >= kHeld) return;
  const std::size_t at = static_cast<std::size_t>(held);
  Day& day = days_[at];
  day.calls = capped_sum(day.calls, static_cast<std::uint64_t>(*calls));
  ++day.good_nights;
  day.more_than_a_day = day.more_than_a_day || where.more_than_a_day;
  add_node_calls(at, node_calls_of(kept));
  std::optional<std::int64_t> rate = read_figure(fields[2 + kAverageCps]);
  if (rate && *rate != 0) {
    cps_sum_[at] = clamped_sum(cps_sum_[at], *rate);
    ++cps_nights_[at];
  }
}

void TrendDays::add_node_calls(std::size_t at, const std::vector<NodeCalls>& nodes) {
  if (nodes.empty()) return;
  auto place_of = [this](std::string_view name) {
    return static_cast<std::size_t>(
        std::find_if(nodes_.begin(), nodes_.end(),
                     [name](const NodeDays& n) { return n.name == name; }) -
        nodes_.begin());
  };
  // All of a night's nodes or none: a night is never counted in part.
  std::vector<std::string_view> unheld;
  for (const NodeCalls& node : nodes) {
    if (place_of(node.node) == nodes_.size() &&
        std::find(unheld.begin(), unheld.end(), node.node) == unheld.end()) {
      unheld.push_back(node.node);
    }
  }
  if (nodes_.size() + unheld.size() > kMostNodes) return;
  std::vector<std::size_t> named;
  for (const NodeCalls& node : nodes) {
    std::size_t place = place_of(node.node);
    if (place == nodes_.size()) nodes_.push_back({node.node, {}, {}});
    NodeDays& held = nodes_[place];
    held.calls[at] = capped_sum(held.calls[at], std::min(node.calls, kMostCount));
    if (held.first_met[at] == 0) held.first_met[at] = ++names_met_;
    if (std::find(named.begin(), named.end(), place) == named.end()) named.push_back(place);
  }
  latest_read_[at] = ++names_met_;
  latest_nodes_[at] = std::move(named);
}

std::vector<NodeCalls> TrendDays::node_calls() const {
  const std::size_t from = static_cast<std::size_t>(first());
  const std::size_t to = from + kDays;
  std::size_t latest = to;
  for (std::size_t at = from; at < to; ++at) {
    if (latest_read_[at] > 0 && (latest == to || latest_read_[at] > latest_read_[latest])) {
      latest = at;
    }
  }
  if (latest == to) return {};
  auto in_window = [&](const NodeDays& node) {
    NodeCalls sum{node.name, 0};
    for (std::size_t at = from; at < to; ++at) sum.calls = capped_sum(sum.calls, node.calls[at]);
    return sum;
  };
  std::vector<NodeCalls> sums;
  for (std::size_t place : latest_nodes_[latest]) sums.push_back(in_window(nodes_[place]));
  // The others, by when each was first met in the window.
  std::vector<std::pair<std::uint64_t, std::size_t>> others;
  for (std::size_t place = 0; place < nodes_.size(); ++place) {
    const std::vector<std::size_t>& named = latest_nodes_[latest];
    if (std::find(named.begin(), named.end(), place) != named.end()) continue;
    std::uint64_t met = 0;
    for (std::size_t at = from; at < to; ++at) {
      std::uint64_t when = nodes_[place].first_met[at];
      if (when > 0 && (met == 0 || when < met)) met = when;
    }
    if (met > 0) others.emplace_back(met, place);
  }
  std::sort(others.begin(), others.end());
  for (auto [met, place] : others) sums.push_back(in_window(nodes_[place]));
  return sums;
}

int TrendDays::first() const {
  return charted(previous_, {tonight_day_, tonight_}).day == tonight_day_ ? 1 : 0;
}

std::string TrendDays::date(int i) const {
  return date_text(tonight_day_ - (kHeld - 1) + first() + i);
}

int TrendDays::day_of_month(int i) const {
  return static_cast<int>(civil_from_days(tonight_day_ - (kHeld - 1) + first() + i).day);
}

std::string TrendDays::earliest_date() const {
  return date_text(tonight_day_ - (kHeld - 1));
}

std::uint64_t TrendDays::calls_of_last(int count) const {
  std::uint64_t sum = 0;
  for (int i = std::max(0, kDays - count); i < kDays; ++i) sum = capped_sum(sum, day(i).calls);
  return sum;
}

std::optional<int> TrendDays::busiest() const {
  std::optional<int> busiest;
  for (int i = 0; i < kDays; ++i) {
    if (day(i).calls > 0 && (!busiest || day(i).calls >= day(*busiest).calls)) busiest = i;
  }
  return busiest;
}

std::int64_t TrendDays::average_cps() const {
  std::int64_t sum = 0;
  std::uint64_t nights = 0;
  for (std::size_t i = 0; i < kDays; ++i) {
    std::size_t held = static_cast<std::size_t>(first()) + i;
    sum = clamped_sum(sum, cps_sum_[held]);
    nights += cps_nights_[held];
  }
  if (nights == 0) return 0;
  bool negative = sum < 0;
  std::uint64_t size = static_cast<std::uint64_t>(negative ? -sum : sum);
  std::uint64_t mean = size / nights;
  std::uint64_t rest = size % nights;
  if (rest >= nights - rest) ++mean;  // an exact half goes away from zero
  std::int64_t value = static_cast<std::int64_t>(mean);
  return negative ? -value : value;
}
