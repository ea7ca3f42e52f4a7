// The 16-byte scanner of ARM: the fingerprint with NEON, on every AArch64
// processor and on 32-bit ARM processors that have it. The 32-bit program is
// built for ARMv6: there the scanner's functions alone are compiled for NEON,
// and it runs only where the kernel reports NEON.
#include "report/scan/instruction_sets.h"

#ifdef KESTIV_SCAN_NEON
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "host/processor_features.h"
#include "report/scan/line_scan.h"
#include "report/scan/phrase_tables.h"
#include "report/scan/scanner_entries.h"
#include "report/sequential_input.h"

bool runs_neon() {
  return processor_has_neon();
}

// From here on, NEON: the baseline of AArch64; on 32-bit ARM, added to the
// ARMv6 build's VFP for these functions alone.
#ifndef __aarch64__
KESTIV_TARGET_REGION("fpu=neon")
#endif
#include "report/scan/fingerprint_scan.h"

namespace {

struct NeonVector {
  using V = uint8x16_t;
  static constexpr std::size_t kWidth = 16;

  static V load(const void* at) { return vld1q_u8(static_cast<const std::uint8_t*>(at)); }

  static V low_nibbles(V bytes) { return vandq_u8(bytes, vdupq_n_u8(0x0f)); }
  static V high_nibbles(V bytes) { return vshrq_n_u8(bytes, 4); }
  // 32-bit ARM has no 16-byte table lookup nor 16-byte pairwise addition:
  // each is two of 8 bytes there.
  static V lookup(V table, V at) {
#ifdef __aarch64__
    return vqtbl1q_u8(table, at);
#else
    uint8x8x2_t halves = {{vget_low_u8(table), vget_high_u8(table)}};
    return vcombine_u8(vtbl2_u8(halves, vget_low_u8(at)), vtbl2_u8(halves, vget_high_u8(at)));
#endif
  }
  // The sums of neighbouring bytes: those of `a`, then those of `b`.
  static V pairwise_sums(V a, V b) {
#ifdef __aarch64__
    return vpaddq_u8(a, b);
#else
    return vcombine_u8(vpadd_u8(vget_low_u8(a), vget_high_u8(a)),
                       vpadd_u8(vget_low_u8(b), vget_high_u8(b)));
#endif
  }
  template <int n>
  static V shift_in(V here, V next) {
    return vextq_u8(here, next, n);
  }

  static V both(V a, V b) {
    return vandq_u8(a, b);
  }
  static V either(V a, V b) {
    return vorrq_u8(a, b);
  }
  static V equal(V v, char c) {
    return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c)));
  }

  // Each byte keeps its bit of a weight, and pairwise additions gather the
  // weights of eight bytes into one byte, in order.
  static std::uint64_t bits(const V (&set)[4]) {
    const V weight = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    V low = pairwise_sums(vandq_u8(set[0], weight), vandq_u8(set[1], weight));
    V high = pairwise_sums(vandq_u8(set[2], weight), vandq_u8(set[3], weight));
    V all = pairwise_sums(low, high);
    return vgetq_lane_u64(vreinterpretq_u64_u8(pairwise_sums(all, all)), 0);
  }

  // Gathering a mask costs more here than comparing as words.
  static bool fits(const Probe& probe, const char* at) {
    return words_fit(probe, at);
  }
};

}  // namespace

std::size_t scan_lines_neon(const char* data, std::size_t size, RateFields& fields,
                            ActivityTally& tally) {
  return run_lines<FingerprintScan<NeonVector>>(data, size, fields, tally);
}
#ifndef __aarch64__
KESTIV_TARGET_REGION_END
#endif
#endif
