#include "support/tally_runs.h"

#include <bit>
#include <cerrno>
#include <cstdint>

#include "report/fast_tally.h"
#include "report/open_files.h"
#include "report/sequential_input.h"
#include "support/memory_host.h"
#include "support/test_site.h"

std::vector<TallyPath> tally_paths() {
  std::vector<TallyPath> paths = {TallyPath::reference, TallyPath::portable};
  if (FastTally::available(FastTally::Scanner::simd128)) paths.push_back(TallyPath::simd128);
  if (FastTally::available(FastTally::Scanner::avx2)) paths.push_back(TallyPath::avx2);
  return paths;
}

const char* path_name(TallyPath path) {
  switch (path) {
    case TallyPath::reference:
      return "reference";
    case TallyPath::portable:
      return "portable";
    case TallyPath::simd128:
      return "simd128";
    case TallyPath::avx2:
      return "avx2";
  }
  return "?";
}

namespace {

FastTally::Scanner scanner_of(TallyPath path) {
  switch (path) {
    case TallyPath::simd128:
      return FastTally::Scanner::simd128;
    case TallyPath::avx2:
      return FastTally::Scanner::avx2;
    default:
      return FastTally::Scanner::portable;
  }
}

}  // namespace

TallyOutcome run_tally(const TallyRun& run, TallyPath path) {
  MemoryHost host;
  host.put("ACTIVITY.LOG", run.log);
  host.read_limit = run.read_limit;
  if (run.failing_call) host.fail_call[run.failing_call] = EIO;
  OpenFiles files(host);
  SequentialInput log(host, files);
  TallyOutcome out;
  out.tally = run.start;
  // One call site for every path, so that failures compare whole.
  const CallSite where = kTestSite;
  try {
    log.open("ACTIVITY.LOG", where);
    if (path == TallyPath::reference)
      tally_lines(log, out.tally, where);
    else
      FastTally(log, out.tally, scanner_of(path)).count_rest(where);
  } catch (const RunFailure& failure) {
    out.failure = failure;
  }
  out.calls = host.calls;
  return out;
}

std::string outcome_difference(const TallyOutcome& expected, const TallyOutcome& got) {
  std::string differences;
  const float* want = &expected.tally.total_calls;
  const float* have = &got.tally.total_calls;
  for (int i = 0; i < 16; ++i) {
    if (std::bit_cast<std::uint32_t>(want[i]) != std::bit_cast<std::uint32_t>(have[i]))
      differences += "value " + std::to_string(i) + ": " + std::to_string(have[i]) +
                     " instead of " + std::to_string(want[i]) + "; ";
  }
  auto failure_text = [](const std::optional<RunFailure>& f) {
    if (!f) return std::string("no failure");
    return "failure " + std::to_string(f->number) + " at " + std::to_string(f->segment) + ":" +
           std::to_string(f->offset);
  };
  if (failure_text(expected.failure) != failure_text(got.failure))
    differences +=
        failure_text(got.failure) + " instead of " + failure_text(expected.failure) + "; ";
  if (expected.calls != got.calls)
    differences += std::to_string(got.calls.size()) + " file calls instead of " +
                   std::to_string(expected.calls.size()) + "; ";
  return differences;
}
