#pragma once

#include <memory>
#include <string>

#include "console/failures.h"
#include "report/scan/scanners.h"

class Host;
class OpenFiles;
class SequentialInput;
struct ActivityTally;
struct RateFields;

// The tally of an activity log at the speed of memory. It counts exactly what
// reading the log line by line and calling tally_line on every line counts,
// with the same updates in the same order, the same failures and the same
// reads, but it works on the reader's buffer a whole block at a time: one
// pass finds the line ends and the places where a phrase may start, and only
// those places are compared with the phrases (report/scan/).
//
// A line the scan cannot count on its own (one holding a byte 0, 10 or 26,
// one that runs past the end of the block, one too long, a rate line whose
// field fails to convert or whose "CPS" stands in its first 16 bytes) is read
// with SequentialInput::read_line and counted with tally_line, so every rule
// of the reader stays in one place. Rate fields are converted by
// rate_field_value, once for each distinct field met. Memory stays that of
// the reader, its one block and one line, and a small table of fields.
class FastTally {
 public:
  // A scanner this processor does not run is replaced by the portable one.
  FastTally(SequentialInput& log, ActivityTally& tally, const Scanner& scanner = best_scanner());
  ~FastTally();

  // Counts every line from the reader's position to the end of its data into
  // the tally. Failures of the reader are raised for `where`.
  void count_rest(CallSite where);

  // The scanner that counts (for the benchmark's report of which one ran).
  const Scanner& scanner() const { return scanner_; }
  // The table of rate fields met so far.
  const RateFields& rate_fields() const { return *rate_fields_; }

 private:
  SequentialInput& log_;
  ActivityTally& tally_;
  const Scanner& scanner_;
  std::string line_;
  std::unique_ptr<RateFields> rate_fields_;
};

// Sets every value to 0, then reads ACTIVITY.LOG to its end and counts it with
// FastTally. Failures as the reader and the rate rule raise them.
void tally_activity_log(Host& host, OpenFiles& files, ActivityTally& tally);
