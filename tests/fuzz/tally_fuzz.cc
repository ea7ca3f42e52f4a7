// Holds FastTally, with each scanner, against the plain line-by-line count on
// arbitrary bytes. The first byte picks the size of the block reads (0 for
// whole blocks), the second a file call to fail (low four bits) and whether
// to repeat the log to about 70,000 bytes (top bit; the blocks then are the
// first byte times 256), so that long lines and
// full blocks come within reach.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/tally_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TallyRun run;
  if (data[0]) run.read_limit = data[0];
  run.failing_call = data[1] & 0x0f;
  run.log.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  if ((data[1] & 0x80) && !run.log.empty()) {
    std::string unit = run.log;
    while (run.log.size() < 70000) run.log += unit;
    // Long logs in blocks of at least 256 bytes, to keep the runs quick.
    if (data[0]) run.read_limit = data[0] * 256u;
  }
  std::vector<TallyPath> paths = tally_paths();
  TallyOutcome expected = run_tally(run, paths[0]);
  for (std::size_t i = 1; i < paths.size(); ++i) {
    std::string difference = outcome_difference(expected, run_tally(run, paths[i]));
    if (!difference.empty()) {
      std::fprintf(stderr, "%s differs from the reference: %s\n", paths[i].name,
                   difference.c_str());
      std::abort();
    }
  }
  return 0;
}
