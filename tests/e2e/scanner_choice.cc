// Prints the scanner the tally takes on this processor (portable, simd128 or
// avx2) and every scanner the processor runs. scripts/test-arm.sh runs it
// under each processor model it emulates and compares the first word.
#include <cstdio>

#include "report/fast_tally.h"

namespace {

const char* name(FastTally::Scanner scanner) {
  switch (scanner) {
    case FastTally::Scanner::portable:
      return "portable";
    case FastTally::Scanner::simd128:
      return "simd128";
    case FastTally::Scanner::avx2:
      return "avx2";
  }
  return "?";
}

}  // namespace

int main() {
  std::printf("%s (runs:", name(FastTally::best_scanner()));
  for (auto scanner :
       {FastTally::Scanner::portable, FastTally::Scanner::simd128, FastTally::Scanner::avx2})
    if (FastTally::available(scanner)) std::printf(" %s", name(scanner));
  std::printf(")\n");
  return 0;
}
