#include "report/activity_tally.h"

#include <string>

#include "contract/call_sites.h"
#include "report/numeric_prefix.h"
#include "report/sequential_input.h"

double rate_field_value(std::string_view field) {
  return numeric_prefix_value(field, kConvertRate);
}

void apply_rate_rule(std::string_view line, ActivityTally& tally) {
  tally.cps_count = tally.cps_count + 1.0f;
  std::string_view field = line.size() > kRateFieldStart
                               ? line.substr(kRateFieldStart, kRateFieldSize)
                               : std::string_view();
  double value = rate_field_value(field);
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
