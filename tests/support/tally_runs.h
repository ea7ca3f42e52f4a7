#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "console/failures.h"
#include "report/activity_tally.h"
#include "report/scan/scanners.h"

// Runs of the activity-log count on an in-memory log, by the plain
// line-by-line loop or by FastTally, for tests that hold one against the other.

// A way to count: the plain loop (no scanner) or FastTally with a scanner.
struct TallyPath {
  const char* name;
  const Scanner* scanner;
};
inline constexpr TallyPath kReferencePath = {"reference", nullptr};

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

// The paths this processor can run: the reference first, then every scanner
// of scanners() it runs.
std::vector<TallyPath> tally_paths();

TallyOutcome run_tally(const TallyRun& run, TallyPath path);

// What differs between two outcomes (values bit for bit, failure number and
// call site, file calls), or "" when nothing does.
std::string outcome_difference(const TallyOutcome& expected, const TallyOutcome& got);
