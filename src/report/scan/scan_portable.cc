// The portable scanner: plain C++ for every processor. Line ends eight bytes
// at a time, a table of the first two bytes of the phrases, and phrases
// compared as words.
#include <bit>
#include <cstdint>
#include <cstring>

#include "report/scan/line_scan.h"
#include "report/scan/phrase_tables.h"
#include "report/scan/scanner_entries.h"
#include "report/sequential_input.h"

namespace {

struct PortableScan {
  // The pair of the window's last byte and the one after it.
  static constexpr std::size_t kReadsPastWindow = 1;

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

  static void windows(const char* from, std::size_t count, ChunkMasks& masks) {
    for (std::size_t k = 0; k < count; ++k) {
      const unsigned char* w = reinterpret_cast<const unsigned char*>(from + k * kWindow);
      std::uint64_t cr = 0, lf = 0, nul_or_eof = 0, starts = 0;
      for (unsigned i = 0; i < kWindow; i += 8) {
        std::uint64_t word = load_word(w + i);
        cr |= byte_mask(word, '\r') << i;
        lf |= byte_mask(word, '\n') << i;
        nul_or_eof |= (byte_mask(word, 0) | byte_mask(word, kEndOfFileMark)) << i;
      }
      for (unsigned i = 0; i < kWindow; ++i) {
        unsigned pair = w[i] << 8 | w[i + 1];
        starts |= std::uint64_t{kPhraseTables.first_pairs[pair]} << i;
      }
      masks.cr[k] = cr;
      masks.lf[k] = lf;
      masks.nul_or_eof[k] = nul_or_eof;
      masks.starts[k] = starts;
    }
  }

  static bool fits(const Probe& probe, const char* at) { return words_fit(probe, at); }
};

}  // namespace

std::size_t scan_lines_portable(const char* data, std::size_t size, RateFields& fields,
                                ActivityTally& tally) {
  return run_lines<PortableScan>(data, size, fields, tally);
}
