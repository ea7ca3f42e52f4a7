#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "console/failures.h"
#include "report/activity_tally.h"

// Runs of the activity-log count on an in-memory log, by the plain
// line-by-line loop or by FastTally, for tests that hold one against the other.

enum class TallyPath { reference, portable, simd128, avx2 };

struct TallyRun {
  std::string log;
  std::size_t read_limit = static_cast<std::size_t>(-1);  // bytes per block read
  int failing_call = 0;  // file call (counted from 1) to fail with EIO, 0 for none
  ActivityTally start;   // what the record holds before the count
};

struct TallyOutcome {
  ActivityTally tally;  // as the count left it, also when it failed
  std::optional<RunFailure> failure;
  std::vector<std::string> calls;  // the file calls made
};

// The paths this processor can run: the reference first.
std::vector<TallyPath> tally_paths();

TallyOutcome run_tally(const TallyRun& run, TallyPath path);

// What differs between two outcomes (values bit for bit, failure number and
// call site, file calls), or "" when nothing does.
std::string outcome_difference(const TallyOutcome& expected, const TallyOutcome& got);

const char* path_name(TallyPath path);
