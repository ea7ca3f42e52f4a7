#pragma once

#include <cstddef>
#include <span>

struct ActivityTally;
struct RateFields;

// A scanner counts the whole lines at the start of data[0, size) into the
// tally and returns where the first line it cannot count begins (see
// run_lines in line_scan.h); it may read SequentialInput::kScanPadding bytes
// past the data.
using ScanLines = std::size_t (*)(const char* data, std::size_t size, RateFields& fields,
                                  ActivityTally& tally);

struct Scanner {
  const char* name;
  bool (*runs_here)();  // whether this processor runs it
  ScanLines scan_lines;
};

// Every scanner of this build, from the slowest to the fastest: the portable
// one first ("portable": plain C++ for every processor), then "simd128"
// (16 bytes at a time: SSSE3 on x86, NEON on ARM) and "avx2" (32 bytes at a
// time) where the build has them.
std::span<const Scanner> scanners();

// The fastest scanner this processor runs.
const Scanner& best_scanner();

// `scanner` where this processor runs it, else the portable one.
const Scanner& runnable(const Scanner& scanner);
