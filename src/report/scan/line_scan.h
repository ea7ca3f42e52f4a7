#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "report/activity_tally.h"
#include "report/scan/phrase_tables.h"
#include "report/scan/rate_fields.h"
#include "report/sequential_input.h"

// The count of a run of whole lines, the same for every scanner. A scanner
// gives two operations, which run_lines uses:
//   Scan::windows(from, count, masks) fills the masks of `count` windows from
//     `from`, reading at most Scan::kReadsPastWindow bytes past the end of
//     the last one;
//   Scan::fits(probe, at) whether the 32 bytes at `at` hold the probe's
//     phrase (row_at looks it up with it). A phrase that would reach past the
//     bytes read belongs to a line that has not ended in the buffer, whose
//     finds the scan takes back, so no bound is checked.

// The scan looks at the buffer in windows of 64 bytes, one bit per byte, and
// fills the masks of a chunk of windows at a time.
inline constexpr std::size_t kWindow = 64;
inline constexpr std::size_t kChunkWindows = 16;

// The masks of a chunk of windows, one bit per byte of each window.
struct ChunkMasks {
  std::uint64_t cr[kChunkWindows];
  std::uint64_t lf[kChunkWindows];
  std::uint64_t nul_or_eof[kChunkWindows];  // bytes 0 and 26
  std::uint64_t starts[kChunkWindows];      // where a phrase may start: a superset
};

// `value` after `ones` binary32 additions of 1, one at a time: exact up to
// 2^24 for a whole number, which 1 no longer changes from there on.
inline float add_ones(float value, std::uint32_t ones) {
  constexpr double kLastStep = 16777216.0;
  if (ones == 0) return value;
  double start = value;
  if (start == std::floor(start) && std::fabs(start) <= kLastStep)
    return static_cast<float>(std::min(start + ones, kLastStep));
  for (; ones; --ones) value = value + 1.0f;
  return value;
}

// The bits of a window from bit `from` on.
[[gnu::always_inline]] inline std::uint64_t from_bit(std::uint64_t bits, std::size_t from) {
  return from >= kWindow ? 0 : bits & (~std::uint64_t{0} << from);
}

[[gnu::always_inline]] inline std::uint64_t below_bit(std::size_t bit) {
  return bit >= kWindow ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1;
}

// A rate line found and checked, kept until its line has ended.
struct PendingRate {
  std::uint32_t line;
  double value;
};

// The count of a run of whole lines in the buffer: each line ends in a
// carriage return followed by at least one more byte and holds no byte 0, 10
// or 26 and at most the longest line, so it reads as exactly its bytes and
// its phrases and rate field can be taken from the buffer as it is. Lines are
// numbered from 0 at the first; each phrase found is counted at once, once
// per line, and the finds of a line that turns out not to be whole are taken
// back. The counts reach the tally when the scan stops.
template <class Scan>
struct LineScan {
  RateFields& fields;
  const char* data;
  std::size_t limit;  // the first byte that no whole line of the scan holds
  std::size_t line_start = 0;
  std::uint32_t line = 0;
  std::uint64_t cr_before = 0;  // 1 when the byte before the next window is a carriage return
  std::uint32_t last_line[kRows + 1];   // the line each row was last found in
  std::uint32_t finds[kRows + 1] = {};  // the lines found holding each row
  // Rates wait for their line to end, so that a line taken back adds nothing
  // to the sum. A kept rate's "CPS" stands at least 16 bytes into its line,
  // so kept rates stand at least 20 bytes apart: a chunk keeps at most one
  // per 20 bytes, and one may wait from the chunk before.
  PendingRate rates[kChunkWindows * kWindow / 16 + 2];
  std::size_t rate_count = 0;

  LineScan(RateFields& rate_fields, const char* buffer, std::size_t size)
      : fields(rate_fields), data(buffer), limit(size - 1) {
    std::fill(std::begin(last_line), std::end(last_line), ~std::uint32_t{0});
  }

  // Counts the window at `w` with its masks; false when the scan stops in it,
  // its current line then the first line it does not count.
  [[gnu::always_inline]] bool take_window(std::size_t w, const ChunkMasks& masks, std::size_t k) {
    std::uint64_t cr = masks.cr[k];
    std::uint64_t lf = masks.lf[k];
    // A line feed is consumed only right after a carriage return.
    std::uint64_t stops = masks.nul_or_eof[k] | (lf & ~(cr << 1 | cr_before));
    cr_before = cr >> 63;
    if (limit - w < kWindow) stops |= ~below_bit(limit - w);
    // Only the first line of a window can be long; it stops at its end.
    if (w + kWindow - line_start > SequentialInput::kLongestLine &&
        w + std::countr_zero(cr) - line_start > SequentialInput::kLongestLine)
      stops |= cr & -cr;
    std::uint64_t keep = below_bit(std::countr_zero(stops));
    cr &= keep;
    std::uint64_t starts = from_bit(masks.starts[k] & keep, line_start > w ? line_start - w : 0);
    for (; starts; starts &= starts - 1) {
      int i = std::countr_zero(starts);
      std::uint32_t row = row_at<Scan>(data + w + i);
      std::uint64_t crs_before = cr & below_bit(i);
      std::uint32_t at_line = line + std::popcount(crs_before);
      bool first = last_line[row] != at_line;
      finds[row] += first;
      last_line[row] = at_line;
      if (row == kRateRow && first && !take_rate(w, i, crs_before, at_line)) return false;
    }
    line += std::popcount(cr);
    line_start = line_after(w, cr);
    return stops == 0;
  }

  // Where a line begins after the last of the carriage returns `crs` of the
  // window at `w` (and the line feed consumed with it): line_start for none.
  std::size_t line_after(std::size_t w, std::uint64_t crs) const {
    if (!crs) return line_start;
    std::size_t start = w + kWindow - std::countl_zero(crs);
    return start + (data[start] == '\n');
  }

  // Keeps the rate of the line with "CPS" at w + i, or makes that line the
  // current one and returns false when its field raises a failure (the
  // reader's count raises it, with the lines before it counted) or does not
  // stand wholly before the phrase. Out of line, which leaves the window
  // loop more registers (README, Performance).
  [[gnu::noinline]] bool take_rate(std::size_t w, int i, std::uint64_t crs_before,
                                   std::uint32_t at_line) {
    std::size_t start = line_after(w, crs_before);
    double value;
    if (w + i - start < kRateFieldStart + kRateFieldSize ||
        !fields.value_of(data + start + kRateFieldStart, value)) {
      line = at_line;
      line_start = start;
      return false;
    }
    rates[rate_count++] = {at_line, value};
    return true;
  }

  // Adds the rates of the lines that have ended; the current line's stays.
  void add_ended_rates(ActivityTally& tally) {
    std::size_t k = 0;
    for (; k < rate_count && rates[k].line != line; ++k) {
      tally.cps_count = tally.cps_count + 1.0f;
      tally.cps_sum = static_cast<float>(static_cast<double>(tally.cps_sum) + rates[k].value);
    }
    // The average of the last sum and count is the one each step would leave.
    if (k) tally.average_cps = tally.cps_sum / tally.cps_count;
    std::copy(rates + k, rates + rate_count, rates);
    rate_count -= k;
  }

  // Takes back the finds of the current line and adds the counts to the tally.
  void finish(ActivityTally& tally) {
    for (std::uint32_t row = 0; row < kRows; ++row) {
      finds[row] -= last_line[row] == line;
      if (float ActivityTally::*counter = kPhraseRules[row].counter)
        tally.*counter = add_ones(tally.*counter, finds[row]);
    }
  }
};

// Counts the whole lines at the start of data[0, size) and returns where the
// first line that is not whole begins: the last line of the data at the
// latest. The bytes after the data are read up to SequentialInput's padding.
template <class Scan>
[[gnu::always_inline]] inline std::size_t run_lines(const char* data, std::size_t size,
                                                    RateFields& fields, ActivityTally& tally) {
  // The last window may start at the data's last byte; its phrases may reach
  // kLongestPhrase - 1 bytes past it.
  static_assert(kWindow - 1 + std::max(Scan::kReadsPastWindow, kLongestPhrase - 1) <=
                    SequentialInput::kScanPadding,
                "the scan reads no further past the data than the reader's padding");
  if (size == 0) return 0;
  LineScan<Scan> scan(fields, data, size);
  ChunkMasks masks;
  // The chunks grow from one window, so that a log of short lines the reader
  // must read itself costs no more than a window's scan per line.
  std::size_t windows = 1;
  for (std::size_t chunk = 0;; chunk += windows * kWindow) {
    windows = std::min({2 * windows, kChunkWindows, (size - chunk + kWindow - 1) / kWindow});
    Scan::windows(data + chunk, windows, masks);
    bool stopped = false;
    for (std::size_t k = 0; k < windows && !stopped; ++k)
      stopped = !scan.take_window(chunk + k * kWindow, masks, k);
    scan.add_ended_rates(tally);
    if (stopped) break;
  }
  scan.finish(tally);
  return scan.line_start;
}
