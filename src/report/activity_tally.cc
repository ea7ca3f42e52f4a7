#include "report/activity_tally.h"

#include <string>

#include "report/call_sites.h"
#include "report/numeric_prefix.h"
#include "report/sequential_input.h"

const PhraseRule kPhraseRules[14] = {
    {"] - ", &ActivityTally::total_calls},
    {"Read NEW Mail", &ActivityTally::new_mail_read},
    {"New Files Search", &ActivityTally::new_files_searched},
    {"Download Ratio Warning Sent", &ActivityTally::dl_ratio_warnings},
    {"downloaded from area", &ActivityTally::total_downloads},
    {"Read Marked Mail", &ActivityTally::marked_mail_read},
    {"Sysop paged", &ActivityTally::sysop_paged},
    {"line message left", &ActivityTally::total_msgs_left},
    {"Viewed File Statistics", &ActivityTally::viewed_file_stats},
    {"for the upload", &ActivityTally::total_uploads},
    {"Compressed file viewed", &ActivityTally::archives_viewed},
    {"CPS", nullptr},
    {"DOOR", &ActivityTally::doors_entered},
    {"Bulletin #", &ActivityTally::bulletins_read},
};

void apply_rate_rule(std::string_view line, ActivityTally& tally) {
  tally.cps_count = tally.cps_count + 1.0f;
  std::string_view field = line.size() > 13 ? line.substr(13, 3) : std::string_view();
  double value = numeric_prefix_value(field, kConvertRate);
  tally.cps_sum = static_cast<float>(static_cast<double>(tally.cps_sum) + value);
  tally.average_cps = tally.cps_sum / tally.cps_count;
}

void tally_line(std::string_view line, ActivityTally& tally) {
  for (const PhraseRule& rule : kPhraseRules) {
    if (line.find(rule.phrase) == std::string_view::npos) continue;
    if (rule.counter)
      tally.*rule.counter = tally.*rule.counter + 1.0f;
    else
      apply_rate_rule(line, tally);
  }
}

void tally_lines(SequentialInput& log, ActivityTally& tally, CallSite where) {
  std::string line;
  line.reserve(SequentialInput::kLongestLine);
  while (!log.at_end(where)) {
    log.read_line(line, where);
    tally_line(line, tally);
  }
}
