// Prints the scanner the tally takes on this processor (portable, simd128 or
// avx2) and every scanner the processor runs. scripts/test-arm.sh and
// processor_models_test.py run it under each processor model they emulate
// and compare the first word.
#include <cstdio>

#include "report/scan/scanners.h"

int main() {
  std::printf("%s (runs:", best_scanner().name);
  for (const Scanner& scanner : scanners())
    if (scanner.runs_here()) std::printf(" %s", scanner.name);
  std::printf(")\n");
  return 0;
}
