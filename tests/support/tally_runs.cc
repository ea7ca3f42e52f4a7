#include "support/tally_runs.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include "report/fast_tally.h"
#include "report/open_files.h"
#include "report/sequential_input.h"
#include "support/memory_host.h"
#include "support/test_site.h"

std::vector<TallyPath> tally_paths() {
  std::vector<TallyPath> paths = {kReferencePath};
  for (const Scanner& scanner : scanners())
    if (scanner.runs_here()) paths.push_back({scanner.name, &scanner});
  return paths;
}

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
    if (!path.scanner)
      tally_lines(log, out.tally, where);
    else
      FastTally(log, out.tally, *path.scanner).count_rest(where);
  } catch (const RunFailure& failure) {
    out.failure = failure;
  }
  out.calls = host.calls;
  return out;
}

std::string outcome_difference(const TallyOutcome& expected, const TallyOutcome& got) {
  std::string differences;
  for (std::size_t i = 0; i < std::size(kTallyValues); ++i) {
    float want = expected.tally.*kTallyValues[i];
    float have = got.tally.*kTallyValues[i];
    if (std::bit_cast<std::uint32_t>(want) != std::bit_cast<std::uint32_t>(have))
      differences += "value " + std::to_string(i) + ": " + std::to_string(have) + " instead of " +
                     std::to_string(want) + "; ";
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
