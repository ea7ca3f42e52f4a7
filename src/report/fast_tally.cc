#include "report/fast_tally.h"

#include <string_view>

#include "console/failures.h"
#include "contract/board_names.h"
#include "contract/call_sites.h"
#include "report/activity_tally.h"
#include "report/scan/rate_fields.h"
#include "report/sequential_input.h"

FastTally::FastTally(SequentialInput& log, ActivityTally& tally, const Scanner& scanner)
    : log_(log),
      tally_(tally),
      scanner_(runnable(scanner)),
      rate_fields_(std::make_unique<RateFields>()) {
  line_.reserve(SequentialInput::kLongestLine);
}

FastTally::~FastTally() = default;

void FastTally::count_rest(CallSite where) {
  for (;;) {
    // Reads the next block once the buffer is used up, as the line loop would.
    if (log_.at_end(where)) return;
    std::string_view block = log_.unread();
    std::size_t counted = scanner_.scan_lines(block.data(), block.size(), *rate_fields_, tally_);
    log_.skip(counted);
    if (counted == block.size()) continue;
    // A line the scan leaves to the reader's own rules.
    if (log_.at_end(where)) return;
    log_.read_line(line_, where);
    tally_line(line_, tally_);
  }
}

void tally_activity_log(Host& host, OpenFiles& files, ActivityTally& tally) {
  tally = ActivityTally();
  SequentialInput log(host, files);
  log.open(kActivityLogName, kOpenLog);
  FastTally(log, tally).count_rest(kReadLog);
  log.close(kCloseLog);
}
