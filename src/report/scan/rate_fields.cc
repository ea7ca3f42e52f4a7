#include "report/scan/rate_fields.h"

#include <string_view>

#include "console/failures.h"
#include "report/activity_tally.h"

static_assert(kRateFieldSize == 3, "a rate field's key holds its three bytes");

bool RateFields::converted(const char* field, double& value) {
  try {
    value = rate_field_value(std::string_view(field, kRateFieldSize));
    return true;
  } catch (const RunFailure&) {
    return false;
  }
}
