// The AVX2 scanner: the fingerprint 32 bytes at a time. Its functions alone
// are compiled for AVX2, and it runs only where the processor reports it.
#include "report/scan/instruction_sets.h"

#ifdef KESTIV_SCAN_AVX2
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "report/scan/line_scan.h"
#include "report/scan/phrase_tables.h"
#include "report/scan/scanner_entries.h"
#include "report/sequential_input.h"

bool runs_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

// From here on, AVX2; every processor with it also counts bits and zeros in
// one instruction.
KESTIV_TARGET_REGION("avx2,popcnt,lzcnt,bmi,bmi2")
#include "report/scan/fingerprint_scan.h"

namespace {

struct Avx2Vector {
  using V = __m256i;
  static constexpr std::size_t kWidth = 32;

  static V load(const void* at) { return _mm256_loadu_si256(static_cast<const V*>(at)); }

  // The lookup reads a byte's low nibble itself, and gives 0 for a byte of
  // 0x80 or more, which no phrase's prefix holds.
  static V low_nibbles(V bytes) { return bytes; }
  static V high_nibbles(V bytes) {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0f));
  }
  static V lookup(V table, V at) { return _mm256_shuffle_epi8(table, at); }
  // Across the two 16-byte lanes: the upper lane of `here` and the lower of
  // `next` first make the vector between the two.
  template <int n>
  static V shift_in(V here, V next) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(here, next, 0x21), here, n);
  }

  static V both(V a, V b) { return _mm256_and_si256(a, b); }
  static V either(V a, V b) { return _mm256_or_si256(a, b); }
  static V equal(V v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

  static std::uint32_t bits(V set) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(set)); }
  static std::uint64_t bits(const V (&set)[2]) {
    return bits(set[0]) | std::uint64_t{bits(set[1])} << 32;
  }

  static bool fits(const Probe& probe, const char* at) {
    return (~bits(_mm256_cmpeq_epi8(load(at), load(probe.word))) & probe.byte_mask) == 0;
  }
};

// The 16-byte scanners' fingerprint, but for its second and third byte the
// bytes one and two places on are loaded again and looked up: shifting the
// buckets in, as those scanners do, would cross the two 16-byte lanes, which
// costs more (README, Performance).
struct Avx2Scan : FingerprintScan<Avx2Vector> {
  static constexpr std::size_t kReadsPastWindow = kPrefixSize - 1;

  static V place_of(const Tables& n, int j, const char* at) {
    V bytes = Avx2Vector::load(at);
    return place(n, j, Avx2Vector::low_nibbles(bytes), Avx2Vector::high_nibbles(bytes));
  }

  static void windows(const char* from, std::size_t count, ChunkMasks& masks) {
    const Tables n = tables();
    for (std::size_t k = 0; k < count; ++k) {
      std::uint64_t cr = 0, lf = 0, nul_or_eof = 0, starts = 0;
      for (std::size_t half = 0; half < kWindow; half += kWidth) {
        const char* at = from + k * kWindow + half;
        V fit = Avx2Vector::both(place_of(n, 0, at), place_of(n, 1, at + 1));
        fit = Avx2Vector::both(fit, place_of(n, 2, at + 2));
        V bytes = Avx2Vector::load(at);
        starts |= std::uint64_t{~Avx2Vector::bits(Avx2Vector::equal(fit, 0))} << half;
        cr |= std::uint64_t{Avx2Vector::bits(Avx2Vector::equal(bytes, '\r'))} << half;
        lf |= std::uint64_t{Avx2Vector::bits(Avx2Vector::equal(bytes, '\n'))} << half;
        V stop = Avx2Vector::either(Avx2Vector::equal(bytes, 0),
                                    Avx2Vector::equal(bytes, kEndOfFileMark));
        nul_or_eof |= std::uint64_t{Avx2Vector::bits(stop)} << half;
      }
      masks.cr[k] = cr;
      masks.lf[k] = lf;
      masks.nul_or_eof[k] = nul_or_eof;
      masks.starts[k] = starts;
    }
  }
};

}  // namespace

std::size_t scan_lines_avx2(const char* data, std::size_t size, RateFields& fields,
                            ActivityTally& tally) {
  return run_lines<Avx2Scan>(data, size, fields, tally);
}
KESTIV_TARGET_REGION_END
#endif
