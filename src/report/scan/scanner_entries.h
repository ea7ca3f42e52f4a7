#pragma once

#include <cstddef>

#include "report/scan/instruction_sets.h"

struct ActivityTally;
struct RateFields;

// The entry points of the scanner files, as the list in scanners.cc names
// them: the scan (a ScanLines) and the processor check of each.

std::size_t scan_lines_portable(const char* data, std::size_t size, RateFields& fields,
                                ActivityTally& tally);

#ifdef KESTIV_SCAN_SSSE3
bool runs_ssse3();
std::size_t scan_lines_ssse3(const char* data, std::size_t size, RateFields& fields,
                             ActivityTally& tally);
#endif

#ifdef KESTIV_SCAN_AVX2
bool runs_avx2();
std::size_t scan_lines_avx2(const char* data, std::size_t size, RateFields& fields,
                            ActivityTally& tally);
#endif

#ifdef KESTIV_SCAN_NEON
bool runs_neon();
std::size_t scan_lines_neon(const char* data, std::size_t size, RateFields& fields,
                            ActivityTally& tally);
#endif
