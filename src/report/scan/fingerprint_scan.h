#pragma once

#include <cstddef>
#include <cstdint>

#include "report/scan/line_scan.h"
#include "report/scan/phrase_tables.h"
#include "report/sequential_input.h"

// The scan of every vector instruction set, Teddy-style: each of the first
// three bytes of a phrase picks, by its low and by its high nibble, the
// buckets it may belong to, and a place where all three bytes agree on a
// bucket may start a phrase of that bucket. The same pass finds the line ends
// and the bytes 0 and 26.
//
// Vector gives the few operations the scan needs, on vectors of
// Vector::kWidth bytes (16 or 32), each compiled for its instruction set:
//   V load(at)                  kWidth bytes from `at`, unaligned;
//   V low_nibbles(v), high_nibbles(v) the indexes lookup takes for the
//                               bytes' nibbles; low_nibbles may leave a byte
//                               of 0x80 or more as it is where lookup gives 0
//                               for it, as no phrase's prefix holds one;
//   V lookup(table, at)         the bytes of `table` at the indexes (0 to 15)
//                               `at`, within each 16 bytes;
//   V shift_in<n>(here, next)   the bytes of `here` from byte n on, then the
//                               first n of `next`;
//   V both(a, b), either(a, b), equal(v, c);
//   uint64 bits(set[64 / kWidth]) one bit per byte of vectors of 0 or 0xff
//                               bytes, the first lowest;
//   bool fits(probe, at)        as Scan::fits.
//
// A scanner file includes this inside its KESTIV_TARGET_REGION (after the
// headers included here), so that the scan is compiled for its instruction
// set. windows and fits are not forced inline: run_lines, compiled for the
// baseline, calls them, and they are inlined into the scanner's entry point.
template <class Vector>
struct FingerprintScan {
  using V = typename Vector::V;
  static constexpr std::size_t kWidth = Vector::kWidth;
  static constexpr std::size_t kPerWindow = kWindow / kWidth;
  // The bytes of the vector after the window, for the places near its end.
  static constexpr std::size_t kReadsPastWindow = kWidth;

  // The nibble tables, by the place of a byte in a phrase.
  struct Tables {
    V low[kPrefixSize], high[kPrefixSize];
  };
  // The buckets each byte of a vector may stand in as a phrase's first,
  // second and third byte.
  struct Buckets {
    V first, second, third;
  };

  static_assert(kPrefixSize == 3, "the fingerprint looks at three bytes");

  [[gnu::always_inline]] static Tables tables() {
    Tables n;
    for (std::size_t j = 0; j < kPrefixSize; ++j) {
      n.low[j] = Vector::load(kPhraseTables.low_nibble[j]);
      n.high[j] = Vector::load(kPhraseTables.high_nibble[j]);
    }
    return n;
  }

  [[gnu::always_inline]] static V place(const Tables& n, int j, V low, V high) {
    return Vector::both(Vector::lookup(n.low[j], low), Vector::lookup(n.high[j], high));
  }

  [[gnu::always_inline]] static Buckets buckets(const Tables& n, V bytes) {
    V low = Vector::low_nibbles(bytes), high = Vector::high_nibbles(bytes);
    return {place(n, 0, low, high), place(n, 1, low, high), place(n, 2, low, high)};
  }

  // Each vector's bytes are looked up once, as first, second and third byte
  // together; a place may start a phrase where its byte and the next two
  // agree on a bucket, so the next vector's buckets are carried along.
  static void windows(const char* from, std::size_t count, ChunkMasks& masks) {
    const Tables n = tables();
    Buckets here = buckets(n, Vector::load(from));
    for (std::size_t k = 0; k < count; ++k) {
      const char* window = from + k * kWindow;
      // The line ends and stops first, apart, so that fewer vectors are live
      // at a time.
      V cr[kPerWindow], lf[kPerWindow], nul_or_eof[kPerWindow], no_start[kPerWindow];
      for (std::size_t q = 0; q < kPerWindow; ++q) {
        V bytes = Vector::load(window + kWidth * q);
        cr[q] = Vector::equal(bytes, '\r');
        lf[q] = Vector::equal(bytes, '\n');
        nul_or_eof[q] =
            Vector::either(Vector::equal(bytes, 0), Vector::equal(bytes, kEndOfFileMark));
      }
      masks.cr[k] = Vector::bits(cr);
      masks.lf[k] = Vector::bits(lf);
      masks.nul_or_eof[k] = Vector::bits(nul_or_eof);
      for (std::size_t q = 0; q < kPerWindow; ++q) {
        Buckets next = buckets(n, Vector::load(window + kWidth * q + kWidth));
        V fit = Vector::both(here.first, Vector::template shift_in<1>(here.second, next.second));
        fit = Vector::both(fit, Vector::template shift_in<2>(here.third, next.third));
        no_start[q] = Vector::equal(fit, 0);
        here = next;
      }
      masks.starts[k] = ~Vector::bits(no_start);
    }
  }

  static bool fits(const Probe& probe, const char* at) { return Vector::fits(probe, at); }
};
