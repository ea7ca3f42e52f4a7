// Holds numeric_prefix_value against a plain reading of the number at the
// start of a text: the result, or failure 13, must be the same, bit for bit.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "console/failures.h"
#include "report/numeric_prefix.h"
#include "support/plain_number.h"
#include "support/test_site.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8) return 0;  // the contract: a rate field of at most three bytes, and a margin
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<double> expected = plain_number_reading(text);
  std::optional<double> got;
  try {
    got = numeric_prefix_value(text, kTestSite);
  } catch (const RunFailure& failure) {
    if (failure.number != 13) std::abort();
  }
  bool same = got.has_value() == expected.has_value() &&
              (!got || std::memcmp(&*got, &*expected, sizeof(double)) == 0 ||
               (*got == 0 && *expected == 0));
  if (!same) {
    std::fprintf(stderr, "'%s': %g (%d), plain reading %g (%d)\n", text.c_str(), got ? *got : 0.0,
                 got.has_value(), expected ? *expected : 0.0, expected.has_value());
    std::abort();
  }
  return 0;
}
