// The 16-byte scanner of x86: the fingerprint with SSSE3. Its functions
// alone are compiled for SSSE3, and it runs only where the processor reports
// it (the x86-64 baseline has SSE2 only).
#include "report/scan/instruction_sets.h"

#ifdef KESTIV_SCAN_SSSE3
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "report/scan/line_scan.h"
#include "report/scan/phrase_tables.h"
#include "report/scan/scanner_entries.h"
#include "report/sequential_input.h"

bool runs_ssse3() {
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}

// From here on, SSSE3, on the processors that have it and also count bits in
// one instruction: the scan counts bits at every line end.
KESTIV_TARGET_REGION("ssse3,popcnt")
#include "report/scan/fingerprint_scan.h"

namespace {

struct Ssse3Vector {
  using V = __m128i;
  static constexpr std::size_t kWidth = 16;

  static V load(const void* at) { return _mm_loadu_si128(static_cast<const V*>(at)); }

  // The lookup reads a byte's low nibble itself, and gives 0 for a byte of
  // 0x80 or more, which no phrase's prefix holds.
  static V low_nibbles(V bytes) { return bytes; }
  static V high_nibbles(V bytes) {
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0f));
  }
  static V lookup(V table, V at) { return _mm_shuffle_epi8(table, at); }
  template <int n>
  static V shift_in(V here, V next) {
    return _mm_alignr_epi8(next, here, n);
  }

  static V both(V a, V b) { return _mm_and_si128(a, b); }
  static V either(V a, V b) { return _mm_or_si128(a, b); }
  static V equal(V v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

  static std::uint32_t bits(V set) { return static_cast<std::uint32_t>(_mm_movemask_epi8(set)); }
  static std::uint64_t bits(const V (&set)[4]) {
    return bits(set[0]) | std::uint64_t{bits(set[1])} << 16 | std::uint64_t{bits(set[2])} << 32 |
           std::uint64_t{bits(set[3])} << 48;
  }

  static bool fits(const Probe& probe, const char* at) {
    std::uint32_t low = bits(_mm_cmpeq_epi8(load(at), load(probe.word)));
    std::uint32_t high = bits(_mm_cmpeq_epi8(load(at + 16), load(probe.word + 2)));
    return (~(low | high << 16) & probe.byte_mask) == 0;
  }
};

}  // namespace

std::size_t scan_lines_ssse3(const char* data, std::size_t size, RateFields& fields,
                             ActivityTally& tally) {
  return run_lines<FingerprintScan<Ssse3Vector>>(data, size, fields, tally);
}
KESTIV_TARGET_REGION_END
#endif
