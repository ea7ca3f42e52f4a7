#include "report/scan/scanners.h"

#include <iterator>

#include "report/scan/scanner_entries.h"

namespace {

bool always() {
  return true;
}

constexpr Scanner kScanners[] = {
    {"portable", always, scan_lines_portable},
#ifdef KESTIV_SCAN_SSSE3
    {"simd128", runs_ssse3, scan_lines_ssse3},
#endif
#ifdef KESTIV_SCAN_NEON
    {"simd128", runs_neon, scan_lines_neon},
#endif
#ifdef KESTIV_SCAN_AVX2
    {"avx2", runs_avx2, scan_lines_avx2},
#endif
};

}  // namespace

std::span<const Scanner> scanners() {
  return kScanners;
}

const Scanner& best_scanner() {
  for (auto scanner = std::rbegin(kScanners); scanner != std::rend(kScanners); ++scanner)
    if (scanner->runs_here()) return *scanner;
  return kScanners[0];
}

const Scanner& runnable(const Scanner& scanner) {
  return scanner.runs_here() ? scanner : kScanners[0];
}
