#include "report/fast_tally.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "console/failures.h"
#include "host/processor_features.h"
#include "report/activity_tally.h"
#include "report/call_sites.h"
#include "report/numeric_prefix.h"
#include "report/sequential_input.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTIV_HAS_AVX2_SCANNER 1
#define KESTIV_HAS_SSSE3_SCANNER 1
#elif (defined(__aarch64__) ||                                               \
       (defined(__arm__) && !defined(__SOFTFP__) && !defined(__clang__))) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// On 32-bit ARM the program is built for ARMv6 with VFP, and only the scan's
// own functions are compiled for NEON (the header allows that from VFP on).
#include <arm_neon.h>
#define KESTIV_HAS_NEON_SCANNER 1
#endif

namespace {

constexpr int kRows = 14;
// The row of a place where no phrase stands: its count is never added.
constexpr int kNoRow = kRows;
// The scan looks at the buffer in windows of 64 bytes, one bit per byte, and
// fills the masks of a chunk of windows at a time.
constexpr std::size_t kWindow = 64;
constexpr std::size_t kChunkWindows = 16;
// A phrase is compared as four 8-byte words, so none may be longer.
constexpr std::size_t kLongestPhrase = 32;
// The rate field: characters 14 to 16 of the line.
constexpr std::size_t kRateField = 13;
constexpr std::size_t kRateFieldSize = 3;

// AVX2 fingerprint buckets, by row: a phrase may start where the first three
// bytes fit the nibbles of a bucket. The two phrases of a bucket share what
// they can, so that few other byte triples fit.
constexpr int kBucketOfRow[kRows] = {0, 1, 2, 3, 3, 1, 2, 4, 4, 5, 6, 6, 7, 5};

// A phrase to compare with the bytes at a place: its bytes as read from
// memory, which of them belong to it, and its row (kNoRow for no phrase: an
// empty mask then fits any place).
struct Probe {
  std::uint64_t word[4];
  std::uint64_t mask[4];
  std::uint32_t byte_mask;  // bit k set when byte k belongs to the phrase
  std::uint32_t row;
};

// The phrases that begin with the same three bytes share a slot of the
// prefix hash: at most two (the two "Read" phrases). No phrase begins
// another, so at most one of them stands at a place: the row is looked up by
// which probes fit (an empty probe fits everywhere).
struct Slot {
  Probe probe[2];
  std::uint32_t row_by_fit[4];
};
constexpr int kSlotBits = 6;

// What the scan knows of the fourteen phrases, built once from kPhraseRules.
struct PhraseTables {
  Slot slots[1 << kSlotBits];
  std::uint32_t slot_multiplier = 0;
  // Byte (a << 8 | b) is 1 when a phrase begins with bytes a, b: a byte a pair
  // rather than a bit, which would take more work to find than the table saves.
  std::uint8_t first_pairs[65536];
  alignas(32) std::uint8_t low_nibble[3][32];
  alignas(32) std::uint8_t high_nibble[3][32];
  int rate_row = -1;
};

// The first three bytes at `at` as one number (the slots are built with it
// too, so the byte order does not matter).
std::uint32_t prefix_key(const char* at) {
  std::uint32_t key;
  std::memcpy(&key, at, sizeof key);
  return key & (std::endian::native == std::endian::little ? 0x00ffffff : 0xffffff00);
}

std::uint32_t slot_index(const PhraseTables& t, std::uint32_t key) {
  return (key * t.slot_multiplier) >> (32 - kSlotBits);
}

// A multiplier that gives every distinct prefix a slot of its own.
std::uint32_t find_slot_multiplier(PhraseTables& t) {
  for (std::uint32_t m = 0x9e3779b1;; m += 2) {
    t.slot_multiplier = m;
    std::uint32_t owner[1 << kSlotBits] = {};
    bool clash = false;
    for (int row = 0; row < kRows && !clash; ++row) {
      std::uint32_t key = prefix_key(kPhraseRules[row].phrase.data()) + 1;
      std::uint32_t& slot = owner[slot_index(t, key - 1)];
      clash = slot && slot != key;
      slot = key;
    }
    if (!clash) return m;
  }
}

PhraseTables build_tables() {
  PhraseTables t = {};
  find_slot_multiplier(t);
  for (Slot& slot : t.slots) {
    for (Probe& probe : slot.probe) probe.row = kNoRow;
    std::fill(std::begin(slot.row_by_fit), std::end(slot.row_by_fit), kNoRow);
  }
  for (int row = 0; row < kRows; ++row) {
    std::string_view phrase = kPhraseRules[row].phrase;
    if (!kPhraseRules[row].counter) t.rate_row = row;
    unsigned char bytes[kLongestPhrase] = {};
    unsigned char keep[kLongestPhrase] = {};
    std::memcpy(bytes, phrase.data(), phrase.size());
    std::memset(keep, 0xff, phrase.size());
    Slot& slot = t.slots[slot_index(t, prefix_key(phrase.data()))];
    Probe& probe = slot.probe[slot.probe[0].row == kNoRow ? 0 : 1];
    std::memcpy(probe.word, bytes, sizeof bytes);
    std::memcpy(probe.mask, keep, sizeof keep);
    probe.byte_mask = static_cast<std::uint32_t>((std::uint64_t{1} << phrase.size()) - 1);
    probe.row = row;
    slot.row_by_fit[1] = slot.row_by_fit[3] = slot.probe[0].row;
    slot.row_by_fit[2] = slot.probe[1].row;
    unsigned pair = bytes[0] << 8 | bytes[1];
    t.first_pairs[pair] = 1;
    std::uint8_t bucket = static_cast<std::uint8_t>(1u << kBucketOfRow[row]);
    for (int j = 0; j < 3; ++j) {
      for (int lane = 0; lane < 32; lane += 16) {
        t.low_nibble[j][lane + (bytes[j] & 15)] |= bucket;
        t.high_nibble[j][lane + (bytes[j] >> 4)] |= bucket;
      }
    }
  }
  return t;
}

const PhraseTables& tables() {
  static const PhraseTables built = build_tables();
  return built;
}

// The masks of a chunk of windows, one bit per byte of each window.
struct ChunkMasks {
  std::uint64_t cr[kChunkWindows];
  std::uint64_t lf[kChunkWindows];
  std::uint64_t nul_or_eof[kChunkWindows];  // bytes 0 and 26
  std::uint64_t starts[kChunkWindows];      // where a phrase may start: a superset
};

// The row of the slot's probe that fits, or kNoRow. A lookup rather than
// branches: whether a place holds a phrase is no pattern a processor learns.
[[gnu::always_inline]] inline std::uint32_t fitting_row(const Slot& slot, bool first_fits,
                                                        bool second_fits) {
  return slot.row_by_fit[first_fits | second_fits << 1];
}

// A scanner is a pair of functions:
//   windows(t, from, count, masks) fills the masks of `count` windows from
//     `from`, and may read up to 16 bytes past the end of the last one (the
//     reader keeps kScanPadding bytes after its block);
//   row_at(t, at) gives the row whose phrase stands at `at`, or kNoRow. A
//     phrase that would reach past the bytes read belongs to a line that has
//     not ended in the buffer, whose finds the scan takes back, so no bound
//     is checked.

// Plain C++ for every processor: line ends eight bytes at a time, a table of
// the first two bytes of the phrases, and phrases compared as words.
struct PortableScan {
  // Eight bytes as one word, the first in the lowest bits.
  static std::uint64_t load_word(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }

  static constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7f;
  static constexpr std::uint64_t kEach = 0x0101010101010101;

  // One bit per byte of the word, set where the byte is `c`.
  static std::uint64_t byte_mask(std::uint64_t word, unsigned char c) {
    std::uint64_t x = word ^ (kEach * c);
    // The top bit of each byte that is 0 in x, exactly: no borrow crosses bytes.
    std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    return (zero >> 7) * 0x0102040810204080 >> 56;
  }

  static void windows(const PhraseTables& t, const char* from, std::size_t count,
                      ChunkMasks& masks) {
    for (std::size_t k = 0; k < count; ++k) {
      const unsigned char* w = reinterpret_cast<const unsigned char*>(from + k * kWindow);
      std::uint64_t cr = 0, lf = 0, nul_or_eof = 0, starts = 0;
      for (unsigned i = 0; i < kWindow; i += 8) {
        std::uint64_t word = load_word(w + i);
        cr |= byte_mask(word, '\r') << i;
        lf |= byte_mask(word, '\n') << i;
        nul_or_eof |= (byte_mask(word, 0) | byte_mask(word, 26)) << i;
      }
      for (unsigned i = 0; i < kWindow; ++i) {
        unsigned pair = w[i] << 8 | w[i + 1];
        starts |= std::uint64_t{t.first_pairs[pair]} << i;
      }
      masks.cr[k] = cr;
      masks.lf[k] = lf;
      masks.nul_or_eof[k] = nul_or_eof;
      masks.starts[k] = starts;
    }
  }

  static bool fits(const Probe& probe, const char* at) {
    std::uint64_t differ = 0;
    for (int k = 0; k < 4; ++k) {
      std::uint64_t word;
      std::memcpy(&word, at + 8 * k, sizeof word);
      differ |= (word ^ probe.word[k]) & probe.mask[k];
    }
    return differ == 0;
  }

  static std::uint32_t row_at(const PhraseTables& t, const char* at) {
    const Slot& slot = t.slots[slot_index(t, prefix_key(at))];
    return fitting_row(slot, fits(slot.probe[0], at), fits(slot.probe[1], at));
  }
};

#ifdef KESTIV_HAS_AVX2_SCANNER
// Every processor with AVX2 also counts bits and zeros in one instruction.
#define KESTIV_AVX2_TARGET "avx2,popcnt,lzcnt,bmi,bmi2"
#define KESTIV_AVX2 __attribute__((target(KESTIV_AVX2_TARGET))) inline

// 32 bytes at a time: a Teddy-style fingerprint finds the places, where each
// of the first three bytes of a phrase picks, by its low and its high nibble,
// the buckets it may belong to, and a place where all three bytes agree on a
// bucket may start a phrase of that bucket. A phrase is compared whole.
struct Avx2Scan {
  KESTIV_AVX2 static __m256i load32(const void* at) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
  }

  // The buckets a byte may stand in, by its low and its high nibble.
  KESTIV_AVX2 static __m256i buckets(__m256i bytes, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i by_low = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
    __m256i by_high =
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    return _mm256_and_si256(by_low, by_high);
  }

  KESTIV_AVX2 static std::uint32_t bits(__m256i set) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(set));
  }

  KESTIV_AVX2 static std::uint32_t equal_mask(__m256i a, __m256i b) {
    return bits(_mm256_cmpeq_epi8(a, b));
  }

  KESTIV_AVX2 static std::uint64_t byte_mask(__m256i bytes, char c) {
    return equal_mask(bytes, _mm256_set1_epi8(c));
  }

  KESTIV_AVX2 static void windows(const PhraseTables& t, const char* from, std::size_t count,
                                  ChunkMasks& masks) {
    const __m256i low0 = load32(t.low_nibble[0]), high0 = load32(t.high_nibble[0]);
    const __m256i low1 = load32(t.low_nibble[1]), high1 = load32(t.high_nibble[1]);
    const __m256i low2 = load32(t.low_nibble[2]), high2 = load32(t.high_nibble[2]);
    for (std::size_t k = 0; k < count; ++k) {
      std::uint64_t cr = 0, lf = 0, nul_or_eof = 0, starts = 0;
      for (unsigned half = 0; half < 64; half += 32) {
        const char* at = from + k * kWindow + half;
        __m256i v0 = load32(at), v1 = load32(at + 1), v2 = load32(at + 2);
        __m256i fit = _mm256_and_si256(buckets(v0, low0, high0), buckets(v1, low1, high1));
        fit = _mm256_and_si256(fit, buckets(v2, low2, high2));
        starts |= (byte_mask(fit, 0) ^ 0xffffffff) << half;
        cr |= byte_mask(v0, '\r') << half;
        lf |= byte_mask(v0, '\n') << half;
        // Bytes 0 and 26 share one mask, taken once.
        __m256i stop = _mm256_or_si256(_mm256_cmpeq_epi8(v0, _mm256_setzero_si256()),
                                       _mm256_cmpeq_epi8(v0, _mm256_set1_epi8(26)));
        nul_or_eof |= std::uint64_t{bits(stop)} << half;
      }
      masks.cr[k] = cr;
      masks.lf[k] = lf;
      masks.nul_or_eof[k] = nul_or_eof;
      masks.starts[k] = starts;
    }
  }

  KESTIV_AVX2 static bool fits(const Probe& probe, __m256i bytes) {
    return (~equal_mask(bytes, load32(probe.word)) & probe.byte_mask) == 0;
  }

  KESTIV_AVX2 static std::uint32_t row_at(const PhraseTables& t, const char* at) {
    const Slot& slot = t.slots[slot_index(t, prefix_key(at))];
    __m256i bytes = load32(at);
    return fitting_row(slot, fits(slot.probe[0], bytes), fits(slot.probe[1], bytes));
  }
};
#endif

// 16 bytes at a time, the fingerprint of the AVX2 scan on 128-bit vectors:
// SSSE3 on x86, NEON on ARM. Vector128 gives the few operations the scan
// needs on each; the scan itself is the same.
#if defined(KESTIV_HAS_SSSE3_SCANNER)
// The processors with SSSE3 that also count bits in one instruction; the scan
// counts bits at every line end.
#define KESTIV_SIMD128_TARGET "ssse3,popcnt"
#define KESTIV_SIMD128 __attribute__((target(KESTIV_SIMD128_TARGET))) inline

struct Vector128 {
  using V = __m128i;

  KESTIV_SIMD128 static V load(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
  }

  KESTIV_SIMD128 static V low_nibbles(V bytes) { return _mm_and_si128(bytes, _mm_set1_epi8(0x0f)); }
  KESTIV_SIMD128 static V high_nibbles(V bytes) {
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0f));
  }
  // The bytes of `table` at the indexes (0 to 15) `at`.
  KESTIV_SIMD128 static V lookup(V table, V at) { return _mm_shuffle_epi8(table, at); }
  // The bytes of `here` from byte `n` on, then the first `n` of `next`.
  template <int n>
  KESTIV_SIMD128 static V shift_in(V here, V next) {
    return _mm_alignr_epi8(next, here, n);
  }

  KESTIV_SIMD128 static V both(V a, V b) { return _mm_and_si128(a, b); }
  KESTIV_SIMD128 static V either(V a, V b) { return _mm_or_si128(a, b); }
  KESTIV_SIMD128 static V equal(V v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

  KESTIV_SIMD128 static std::uint32_t bits(V set) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(set));
  }

  // One bit per byte of four vectors of 0 or 0xff bytes, the first lowest.
  KESTIV_SIMD128 static std::uint64_t bits(const V (&set)[4]) {
    return bits(set[0]) | std::uint64_t{bits(set[1])} << 16 | std::uint64_t{bits(set[2])} << 32 |
           std::uint64_t{bits(set[3])} << 48;
  }

  // Whether the 32 bytes at `at` hold the probe's phrase.
  KESTIV_SIMD128 static bool fits(const Probe& probe, const char* at) {
    std::uint32_t low = bits(_mm_cmpeq_epi8(load(at), load(probe.word)));
    std::uint32_t high = bits(_mm_cmpeq_epi8(load(at + 16), load(probe.word + 2)));
    return (~(low | high << 16) & probe.byte_mask) == 0;
  }
};
#elif defined(KESTIV_HAS_NEON_SCANNER)
#ifdef __aarch64__
#define KESTIV_SIMD128 inline
#else
// Taken only where the processor reports NEON.
#define KESTIV_SIMD128_TARGET "fpu=neon"
#define KESTIV_SIMD128 __attribute__((target(KESTIV_SIMD128_TARGET))) inline
#endif

struct Vector128 {
  using V = uint8x16_t;

  KESTIV_SIMD128 static V load(const void* at) {
    return vld1q_u8(static_cast<const std::uint8_t*>(at));
  }

  KESTIV_SIMD128 static V low_nibbles(V bytes) { return vandq_u8(bytes, vdupq_n_u8(0x0f)); }
  KESTIV_SIMD128 static V high_nibbles(V bytes) { return vshrq_n_u8(bytes, 4); }
  // 32-bit ARM has no 16-byte table lookup nor 16-byte pairwise addition:
  // each is two of 8 bytes there.
  KESTIV_SIMD128 static V lookup(V table, V at) {
#ifdef __aarch64__
    return vqtbl1q_u8(table, at);
#else
    uint8x8x2_t halves = {{vget_low_u8(table), vget_high_u8(table)}};
    return vcombine_u8(vtbl2_u8(halves, vget_low_u8(at)), vtbl2_u8(halves, vget_high_u8(at)));
#endif
  }
  // The sums of neighbouring bytes: those of `a`, then those of `b`.
  KESTIV_SIMD128 static V pairwise_sums(V a, V b) {
#ifdef __aarch64__
    return vpaddq_u8(a, b);
#else
    return vcombine_u8(vpadd_u8(vget_low_u8(a), vget_high_u8(a)),
                       vpadd_u8(vget_low_u8(b), vget_high_u8(b)));
#endif
  }
  template <int n>
  KESTIV_SIMD128 static V shift_in(V here, V next) {
    return vextq_u8(here, next, n);
  }

  KESTIV_SIMD128 static V both(V a, V b) {
    return vandq_u8(a, b);
  }
  KESTIV_SIMD128 static V either(V a, V b) {
    return vorrq_u8(a, b);
  }
  KESTIV_SIMD128 static V equal(V v, char c) {
    return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c)));
  }

  // One bit per byte of four vectors of 0 or 0xff bytes: each byte keeps its
  // bit of a weight, and pairwise additions gather the weights of eight bytes
  // into one byte, in order.
  KESTIV_SIMD128 static std::uint64_t bits(const V (&set)[4]) {
    const V weight = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    V low = pairwise_sums(vandq_u8(set[0], weight), vandq_u8(set[1], weight));
    V high = pairwise_sums(vandq_u8(set[2], weight), vandq_u8(set[3], weight));
    V all = pairwise_sums(low, high);
    return vgetq_lane_u64(vreinterpretq_u64_u8(pairwise_sums(all, all)), 0);
  }

  static bool fits(const Probe& probe, const char* at) {
    return PortableScan::fits(probe, at);
  }
};
#endif

#ifdef KESTIV_SIMD128
struct Simd128Scan {
  using V = Vector128::V;
  // The buckets of the nibble tables, by the place of a byte in a phrase.
  struct Tables {
    V low[3], high[3];
  };
  // The buckets each byte of a vector may stand in as a phrase's first,
  // second and third byte.
  struct Buckets {
    V first, second, third;
  };

  KESTIV_SIMD128 static V place(const Tables& n, int j, V low, V high) {
    return Vector128::both(Vector128::lookup(n.low[j], low), Vector128::lookup(n.high[j], high));
  }

  KESTIV_SIMD128 static Buckets buckets(const Tables& n, V bytes) {
    V low = Vector128::low_nibbles(bytes), high = Vector128::high_nibbles(bytes);
    return {place(n, 0, low, high), place(n, 1, low, high), place(n, 2, low, high)};
  }

  // Each vector's bytes are looked up once, as first, second and third byte
  // together; a place may start a phrase where its byte and the next two
  // agree on a bucket, so the next vector's buckets are carried along.
  KESTIV_SIMD128 static void windows(const PhraseTables& t, const char* from, std::size_t count,
                                     ChunkMasks& masks) {
    Tables n;
    for (int j = 0; j < 3; ++j) {
      n.low[j] = Vector128::load(t.low_nibble[j]);
      n.high[j] = Vector128::load(t.high_nibble[j]);
    }
    V bytes = Vector128::load(from);
    Buckets here = buckets(n, bytes);
    for (std::size_t k = 0; k < count; ++k) {
      V cr[4], lf[4], nul_or_eof[4], no_start[4];
      for (int q = 0; q < 4; ++q) {
        V next_bytes = Vector128::load(from + k * kWindow + 16 * q + 16);
        Buckets next = buckets(n, next_bytes);
        V fit = Vector128::both(here.first, Vector128::shift_in<1>(here.second, next.second));
        fit = Vector128::both(fit, Vector128::shift_in<2>(here.third, next.third));
        cr[q] = Vector128::equal(bytes, '\r');
        lf[q] = Vector128::equal(bytes, '\n');
        nul_or_eof[q] = Vector128::either(Vector128::equal(bytes, 0), Vector128::equal(bytes, 26));
        no_start[q] = Vector128::equal(fit, 0);
        bytes = next_bytes;
        here = next;
      }
      masks.cr[k] = Vector128::bits(cr);
      masks.lf[k] = Vector128::bits(lf);
      masks.nul_or_eof[k] = Vector128::bits(nul_or_eof);
      masks.starts[k] = ~Vector128::bits(no_start);
    }
  }

  KESTIV_SIMD128 static std::uint32_t row_at(const PhraseTables& t, const char* at) {
    const Slot& slot = t.slots[slot_index(t, prefix_key(at))];
    return fitting_row(slot, Vector128::fits(slot.probe[0], at),
                       Vector128::fits(slot.probe[1], at));
  }
};
#endif

// `value` after `ones` binary32 additions of 1, one at a time: exact up to
// 2^24 for a whole number, which 1 no longer changes from there on.
float add_ones(float value, std::uint32_t ones) {
  constexpr double kLastStep = 16777216.0;
  if (ones == 0) return value;
  double start = value;
  if (start == std::floor(start) && std::fabs(start) <= kLastStep)
    return static_cast<float>(std::min(start + ones, kLastStep));
  for (; ones; --ones) value = value + 1.0f;
  return value;
}

// The bits of a window from bit `from` on.
[[gnu::always_inline]] inline std::uint64_t from_bit(std::uint64_t bits, std::size_t from) {
  return from >= kWindow ? 0 : bits & (~std::uint64_t{0} << from);
}

[[gnu::always_inline]] inline std::uint64_t below_bit(std::size_t bit) {
  return bit >= kWindow ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1;
}

// The value of a rate field as numeric_prefix_value gives it, or false when
// converting it raises its failure. Kept out of the scan's loop, which meets
// it once for each distinct field.
[[gnu::noinline]] bool converted_field(const char* field, double& value) {
  try {
    value = numeric_prefix_value(std::string_view(field, kRateFieldSize), kConvertRate);
    return true;
  } catch (const RunFailure&) {
    return false;
  }
}

}  // namespace

// The rate fields met so far, by their three bytes: a field's value depends
// on nothing else, so each distinct field is converted once, however many
// lines hold it. Plain digits too go through the table: telling them apart
// first costs more, where fields of several forms mix, than the lookup. One
// entry a slot, enough slots that a log's few thousand distinct fields seldom
// share one; a field met again after another took its slot is converted again.
struct FastTally::RateFields {
  struct Entry {
    std::uint32_t key = 0;  // the field's bytes and a bit above them; 0 for none
    bool fits = false;
    double value = 0;
  };
  static constexpr int kSlotBits = 14;
  Entry entries[1 << kSlotBits];

  // The value of the field at `field`; false when converting it raises.
  bool value_of(const char* field, double& value) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(field);
    std::uint32_t key = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | 1u << 24;
    Entry& entry = entries[(key * 0x9e3779b1u) >> (32 - kSlotBits)];
    if (entry.key != key) {
      entry.key = key;
      entry.fits = converted_field(field, entry.value);
    }
    value = entry.value;
    return entry.fits;
  }
};

namespace {

// A rate line found and checked, kept until its line has ended.
struct PendingRate {
  std::uint32_t line;
  double value;
};

// The count of a run of whole lines in the buffer: each line ends in a
// carriage return followed by at least one more byte and holds no byte 0, 10
// or 26 and at most the longest line, so it reads as exactly its bytes and
// its phrases and rate field can be taken from the buffer as it is. Lines are
// numbered from 0 at the first; each phrase found is counted at once, once
// per line, and the finds of a line that turns out not to be whole are taken
// back. The counts reach the tally when the scan stops.
struct LineScan {
  const PhraseTables& t;
  FastTally::RateFields& fields;
  const char* data;
  std::size_t limit;  // the first byte that no whole line of the scan holds
  std::size_t line_start;
  std::uint32_t line = 0;
  std::uint64_t cr_before = 0;  // 1 when the byte before the next window is a carriage return
  std::uint32_t last_line[kRows + 1];   // the line each row was last found in
  std::uint32_t finds[kRows + 1] = {};  // the lines found holding each row
  // Rates wait for their line to end, so that a line taken back adds nothing
  // to the sum. A kept rate's "CPS" stands at least 16 bytes into its line,
  // so kept rates stand at least 20 bytes apart: a chunk keeps at most one
  // per 20 bytes, and one may wait from the chunk before.
  PendingRate rates[kChunkWindows * kWindow / 16 + 2];
  std::size_t rate_count = 0;

  LineScan(const PhraseTables& tables, FastTally::RateFields& rate_fields, const char* buffer,
           std::size_t from, std::size_t end)
      : t(tables), fields(rate_fields), data(buffer), limit(end - 1), line_start(from) {
    std::fill(std::begin(last_line), std::end(last_line), ~std::uint32_t{0});
  }

  // Counts the window at `w` with its masks; false when the scan stops in it,
  // its current line then the first line it does not count.
  template <class Scan>
  [[gnu::always_inline]] bool take_window(std::size_t w, const ChunkMasks& masks, std::size_t k) {
    std::uint64_t cr = masks.cr[k];
    std::uint64_t lf = masks.lf[k];
    // A line feed is consumed only right after a carriage return.
    std::uint64_t stops = masks.nul_or_eof[k] | (lf & ~(cr << 1 | cr_before));
    cr_before = cr >> 63;
    if (limit - w < kWindow) stops |= ~below_bit(limit - w);
    // Only the first line of a window can be long; it stops at its end.
    if (w + kWindow - line_start > SequentialInput::kLongestLine &&
        w + std::countr_zero(cr) - line_start > SequentialInput::kLongestLine)
      stops |= cr & -cr;
    std::uint64_t keep = below_bit(std::countr_zero(stops));
    cr &= keep;
    std::uint64_t starts = from_bit(masks.starts[k] & keep, line_start > w ? line_start - w : 0);
    for (; starts; starts &= starts - 1) {
      int i = std::countr_zero(starts);
      std::uint32_t row = Scan::row_at(t, data + w + i);
      std::uint64_t crs_before = cr & below_bit(i);
      std::uint32_t at_line = line + std::popcount(crs_before);
      bool first = last_line[row] != at_line;
      finds[row] += first;
      last_line[row] = at_line;
      if (row == static_cast<std::uint32_t>(t.rate_row) && first &&
          !take_rate(w, i, crs_before, at_line))
        return false;
    }
    line += std::popcount(cr);
    line_start = line_after(w, cr);
    return stops == 0;
  }

  // Where a line begins after the last of the carriage returns `crs` of the
  // window at `w` (and the line feed consumed with it): line_start for none.
  std::size_t line_after(std::size_t w, std::uint64_t crs) const {
    if (!crs) return line_start;
    std::size_t start = w + kWindow - std::countl_zero(crs);
    return start + (data[start] == '\n');
  }

  // Keeps the rate of the line with "CPS" at w + i, or makes that line the
  // current one and returns false when its field raises a failure (the
  // reader's count raises it, with the lines before it counted) or does not
  // stand wholly before the phrase.
  bool take_rate(std::size_t w, int i, std::uint64_t crs_before, std::uint32_t at_line) {
    std::size_t start = line_after(w, crs_before);
    double value;
    if (w + i - start < kRateField + kRateFieldSize ||
        !fields.value_of(data + start + kRateField, value)) {
      line = at_line;
      line_start = start;
      return false;
    }
    rates[rate_count++] = {at_line, value};
    return true;
  }

  // Adds the rates of the lines that have ended; the current line's stays.
  void add_ended_rates(ActivityTally& tally) {
    std::size_t k = 0;
    for (; k < rate_count && rates[k].line != line; ++k) {
      tally.cps_count = tally.cps_count + 1.0f;
      tally.cps_sum = static_cast<float>(static_cast<double>(tally.cps_sum) + rates[k].value);
    }
    // The average of the last sum and count is the one each step would leave.
    if (k) tally.average_cps = tally.cps_sum / tally.cps_count;
    std::copy(rates + k, rates + rate_count, rates);
    rate_count -= k;
  }

  // Takes back the finds of the current line and adds the counts to the tally.
  void finish(ActivityTally& tally) {
    for (int row = 0; row < kRows; ++row) {
      finds[row] -= last_line[row] == line;
      if (kPhraseRules[row].counter)
        tally.*kPhraseRules[row].counter = add_ones(tally.*kPhraseRules[row].counter, finds[row]);
    }
  }
};

// Counts the whole lines of data[p, end) and returns where the first line
// that is not whole begins: the last line of the buffer at the latest.
template <class Scan>
[[gnu::always_inline]] inline std::size_t scan_lines(const char* data, std::size_t p,
                                                     std::size_t end, FastTally::RateFields& fields,
                                                     ActivityTally& tally) {
  if (p == end) return p;
  const PhraseTables& t = tables();
  LineScan scan(t, fields, data, p, end);
  ChunkMasks masks;
  // The chunks grow from one window, so that a log of short lines the reader
  // must read itself costs no more than a window's scan per line.
  std::size_t windows = 1;
  for (std::size_t chunk = p;; chunk += windows * kWindow) {
    windows = std::min({2 * windows, kChunkWindows, (end - chunk + kWindow - 1) / kWindow});
    Scan::windows(t, data + chunk, windows, masks);
    bool stopped = false;
    for (std::size_t k = 0; k < windows && !stopped; ++k)
      stopped = !scan.take_window<Scan>(chunk + k * kWindow, masks, k);
    scan.add_ended_rates(tally);
    if (stopped) break;
  }
  scan.finish(tally);
  return scan.line_start;
}

// One function a scanner, compiled for the processor features it needs.
using ScanLines = std::size_t (*)(const char*, std::size_t, std::size_t, FastTally::RateFields&,
                                  ActivityTally&);

std::size_t scan_lines_portable(const char* data, std::size_t p, std::size_t end,
                                FastTally::RateFields& fields, ActivityTally& tally) {
  return scan_lines<PortableScan>(data, p, end, fields, tally);
}

#ifdef KESTIV_SIMD128
#ifdef KESTIV_SIMD128_TARGET
__attribute__((target(KESTIV_SIMD128_TARGET)))
#endif
std::size_t
scan_lines_simd128(const char* data, std::size_t p, std::size_t end, FastTally::RateFields& fields,
                   ActivityTally& tally) {
  return scan_lines<Simd128Scan>(data, p, end, fields, tally);
}
#endif

#ifdef KESTIV_HAS_AVX2_SCANNER
__attribute__((target(KESTIV_AVX2_TARGET))) std::size_t scan_lines_avx2(
    const char* data, std::size_t p, std::size_t end, FastTally::RateFields& fields,
    ActivityTally& tally) {
  return scan_lines<Avx2Scan>(data, p, end, fields, tally);
}
#endif

ScanLines scan_lines_for(FastTally::Scanner scanner) {
  switch (scanner) {
    case FastTally::Scanner::portable:
      break;
    case FastTally::Scanner::simd128:
#ifdef KESTIV_SIMD128
      return scan_lines_simd128;
#endif
      break;
    case FastTally::Scanner::avx2:
#ifdef KESTIV_HAS_AVX2_SCANNER
      return scan_lines_avx2;
#endif
      break;
  }
  return scan_lines_portable;
}

}  // namespace

bool FastTally::available(Scanner scanner) {
  switch (scanner) {
    case Scanner::portable:
      return true;
    case Scanner::simd128:
#if defined(KESTIV_HAS_SSSE3_SCANNER)
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
#elif defined(KESTIV_HAS_NEON_SCANNER)
      return processor_has_neon();
#else
      return false;
#endif
    case Scanner::avx2:
#ifdef KESTIV_HAS_AVX2_SCANNER
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
      return false;
#endif
  }
  return false;
}

FastTally::Scanner FastTally::best_scanner() {
  for (Scanner scanner : {Scanner::avx2, Scanner::simd128})
    if (available(scanner)) return scanner;
  return Scanner::portable;
}

FastTally::FastTally(SequentialInput& log, ActivityTally& tally, Scanner scanner)
    : log_(log),
      tally_(tally),
      scanner_(available(scanner) ? scanner : Scanner::portable),
      rate_fields_(std::make_unique<RateFields>()) {
  line_.reserve(SequentialInput::kLongestLine);
}

FastTally::~FastTally() = default;

std::size_t FastTally::scan(std::size_t start) {
  return scan_lines_for(scanner_)(log_.buffer_.get(), start, log_.filled_, *rate_fields_, tally_);
}

void FastTally::count_rest(CallSite where) {
  for (;;) {
    // Reads the next block once the buffer is used up, as the line loop would.
    if (log_.at_end(where)) return;
    log_.position_ = scan(log_.position_);
    if (log_.position_ == log_.filled_) continue;
    // A line the scan leaves to the reader's own rules.
    if (log_.at_end(where)) return;
    log_.read_line(line_, where);
    tally_line(line_, tally_);
  }
}

void tally_activity_log(Host& host, OpenFiles& files, ActivityTally& tally) {
  tally = ActivityTally();
  SequentialInput log(host, files);
  log.open("ACTIVITY.LOG", kOpenLog);
  FastTally(log, tally).count_rest(kReadLog);
  log.close(kCloseLog);
}
