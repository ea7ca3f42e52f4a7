#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "console/failures.h"
#include "contract/call_lines.h"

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

// Every value of the tally, in the order of the record.
inline constexpr float ActivityTally::*kTallyValues[] = {
    &ActivityTally::total_calls,
    &ActivityTally::new_mail_read,
    &ActivityTally::new_files_searched,
    &ActivityTally::dl_ratio_warnings,
    &ActivityTally::total_downloads,
    &ActivityTally::marked_mail_read,
    &ActivityTally::sysop_paged,
    &ActivityTally::total_msgs_left,
    &ActivityTally::viewed_file_stats,
    &ActivityTally::total_uploads,
    &ActivityTally::archives_viewed,
    &ActivityTally::average_cps,
    &ActivityTally::doors_entered,
    &ActivityTally::bulletins_read,
    &ActivityTally::cps_sum,
    &ActivityTally::cps_count,
};
static_assert(std::size(kTallyValues) * sizeof(float) == sizeof(ActivityTally),
              "every value of ActivityTally stands in kTallyValues");

// A phrase of the log and the counter it advances; the rate phrase "CPS" has
// no counter of its own (its rule is apply_rate_rule). The fast scan finds the
// places where a phrase may start by a fingerprint of its first three bytes,
// in one of 8 buckets: two phrases whose first bytes are alike share a bucket
// well, and few other byte triples then fit it.
struct PhraseRule {
  std::string_view phrase;
  float ActivityTally::*counter;
  int bucket;  // 0 to 7
};

// The phrases, in the order they are tested on every line. The fast scan
// builds its tables from this list at compile time and checks there what it
// needs of it (report/scan/phrase_tables.cc): a new phrase is one more row
// here, with its counter.
inline constexpr PhraseRule kPhraseRules[] = {
    {kCallPhrase, &ActivityTally::total_calls, 0},
    {"Read NEW Mail", &ActivityTally::new_mail_read, 1},
    {"New Files Search", &ActivityTally::new_files_searched, 2},
    {"Download Ratio Warning Sent", &ActivityTally::dl_ratio_warnings, 3},
    {"downloaded from area", &ActivityTally::total_downloads, 3},
    {"Read Marked Mail", &ActivityTally::marked_mail_read, 1},
    {"Sysop paged", &ActivityTally::sysop_paged, 2},
    {"line message left", &ActivityTally::total_msgs_left, 4},
    {"Viewed File Statistics", &ActivityTally::viewed_file_stats, 4},
    {"for the upload", &ActivityTally::total_uploads, 5},
    {"Compressed file viewed", &ActivityTally::archives_viewed, 6},
    {"CPS", nullptr, 6},
    {"DOOR", &ActivityTally::doors_entered, 7},
    {"Bulletin #", &ActivityTally::bulletins_read, 5},
};
inline constexpr std::size_t kPhraseCount = std::size(kPhraseRules);

// The rate field: characters 14 to 16 of a line.
inline constexpr std::size_t kRateFieldStart = 13;
inline constexpr std::size_t kRateFieldSize = 3;

// Counts one line as read (bytes 0 already dropped): each phrase that stands
// in it, with exact case, applies its update once.
void tally_line(std::string_view line, ActivityTally& tally);

// The rate rule for a line that holds "CPS": its rate field is added to the
// sum and the average recomputed. Failure 13 for a rate field whose type
// suffix does not fit.
void apply_rate_rule(std::string_view line, ActivityTally& tally);

// The value the rate rule adds for the rate field `field` (its bytes, at
// most kRateFieldSize): failure 13, for the rate conversion's call site,
// where its type suffix does not fit.
double rate_field_value(std::string_view field);

// The plain count: reads every line from the reader's position to the end of
// its data and counts it with tally_line. FastTally counts exactly the same,
// faster. Failures of the reader are raised for `where`.
void tally_lines(SequentialInput& log, ActivityTally& tally, CallSite where);
