#pragma once

#include <string_view>

#include "console/failures.h"

class SequentialInput;

// The statistics of one activity log. Every value is binary32 and is rounded
// to binary32 after each update, so a counter stops growing at 16,777,216.
struct ActivityTally {
  float total_calls = 0;
  float new_mail_read = 0;
  float new_files_searched = 0;
  float dl_ratio_warnings = 0;
  float total_downloads = 0;
  float marked_mail_read = 0;
  float sysop_paged = 0;
  float total_msgs_left = 0;
  float viewed_file_stats = 0;
  float total_uploads = 0;
  float archives_viewed = 0;
  float average_cps = 0;
  float doors_entered = 0;
  float bulletins_read = 0;
  float cps_sum = 0;
  float cps_count = 0;

  bool operator==(const ActivityTally&) const = default;
};

// A phrase of the log and the counter it advances; the rate phrase "CPS" has
// no counter of its own (its rule is apply_rate_rule).
struct PhraseRule {
  std::string_view phrase;
  float ActivityTally::*counter;
};

// The fourteen phrases, in the order they are tested on every line.
extern const PhraseRule kPhraseRules[14];

// Counts one line as read (bytes 0 already dropped): each phrase that stands
// in it, with exact case, applies its update once.
void tally_line(std::string_view line, ActivityTally& tally);

// The rate rule for a line that holds "CPS": its rate field, characters 14 to
// 16 of the line, is added to the sum and the average recomputed. Failure 13
// for a rate field whose type suffix does not fit.
void apply_rate_rule(std::string_view line, ActivityTally& tally);

// The plain count: reads every line from the reader's position to the end of
// its data and counts it with tally_line. FastTally counts exactly the same,
// faster. Failures of the reader are raised for `where`.
void tally_lines(SequentialInput& log, ActivityTally& tally, CallSite where);
