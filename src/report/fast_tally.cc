#include "report/fast_tally.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "report/activity_tally.h"
#include "report/sequential_input.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTIV_HAS_AVX2_SCANNER 1
#endif

namespace {

constexpr int kRows = 14;
// The scan looks at the buffer in windows of 64 bytes, one bit per byte, and
// fills the masks of a chunk of windows at a time.
constexpr std::size_t kWindow = 64;
constexpr std::size_t kChunkWindows = 16;
// A phrase is compared as four 8-byte words, so none may be longer.
constexpr std::size_t kLongestPhrase = 32;

// AVX2 fingerprint buckets, by row: a phrase may start where the first three
// bytes fit the nibbles of a bucket. The two phrases of a bucket share what
// they can, so that few other byte triples fit.
constexpr int kBucketOfRow[kRows] = {0, 1, 2, 3, 3, 1, 2, 4, 4, 5, 6, 6, 7, 5};

// A phrase to compare with the bytes at a place: its bytes as read from
// memory, which of them belong to it, and its row's bit (0 for no phrase).
struct Probe {
  std::uint64_t word[4];
  std::uint64_t mask[4];
  std::uint32_t row_bit;
};

// The phrases that begin with the same three bytes share a slot of the
// prefix hash: at most two (the two "Read" phrases).
struct Slot {
  Probe probe[2];
};
constexpr int kSlotBits = 6;

// What the scan knows of the fourteen phrases, built once from kPhraseRules.
struct PhraseTables {
  Slot slots[1 << kSlotBits];
  std::uint32_t slot_multiplier = 0;
  bool ends_plain_run[256];  // 0, 10, 13 and 26: bytes the scan stops at
  // Bit (a << 8 | b) is set when a phrase begins with bytes a, b.
  std::uint64_t first_pairs[65536 / 64];
  alignas(32) std::uint8_t low_nibble[3][32];
  alignas(32) std::uint8_t high_nibble[3][32];
  int rate_row = -1;
};

std::uint32_t prefix_key(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  return b[0] | b[1] << 8 | b[2] << 16;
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
  for (int row = 0; row < kRows; ++row) {
    std::string_view phrase = kPhraseRules[row].phrase;
    if (!kPhraseRules[row].counter) t.rate_row = row;
    unsigned char bytes[kLongestPhrase] = {};
    unsigned char keep[kLongestPhrase] = {};
    std::memcpy(bytes, phrase.data(), phrase.size());
    std::memset(keep, 0xff, phrase.size());
    Slot& slot = t.slots[slot_index(t, prefix_key(phrase.data()))];
    Probe& probe = slot.probe[slot.probe[0].row_bit ? 1 : 0];
    std::memcpy(probe.word, bytes, sizeof bytes);
    std::memcpy(probe.mask, keep, sizeof keep);
    probe.row_bit = 1u << row;
    unsigned pair = bytes[0] << 8 | bytes[1];
    t.first_pairs[pair / 64] |= std::uint64_t{1} << (pair % 64);
    std::uint8_t bucket = static_cast<std::uint8_t>(1u << kBucketOfRow[row]);
    for (int j = 0; j < 3; ++j) {
      for (int lane = 0; lane < 32; lane += 16) {
        t.low_nibble[j][lane + (bytes[j] & 15)] |= bucket;
        t.high_nibble[j][lane + (bytes[j] >> 4)] |= bucket;
      }
    }
  }
  for (unsigned char c : {0, 10, 13, 26}) t.ends_plain_run[c] = true;
  return t;
}

const PhraseTables& tables() {
  static const PhraseTables built = build_tables();
  return built;
}

// Fills, for `windows` windows from `from`, the mask of the bytes that end a
// plain run and the mask of the places where a phrase may start (a superset
// of where one does). May read up to kWindow + 2 bytes past the last window.
using WindowScan = void (*)(const PhraseTables& t, const char* from, std::size_t windows,
                            std::uint64_t* stops, std::uint64_t* starts);

void scan_windows_portable(const PhraseTables& t, const char* from, std::size_t windows,
                           std::uint64_t* stops, std::uint64_t* starts) {
  for (std::size_t k = 0; k < windows; ++k) {
    const unsigned char* w = reinterpret_cast<const unsigned char*>(from + k * kWindow);
    std::uint64_t stop = 0;
    std::uint64_t start = 0;
    for (unsigned i = 0; i < kWindow; ++i) {
      unsigned pair = w[i] << 8 | w[i + 1];
      stop |= std::uint64_t{t.ends_plain_run[w[i]]} << i;
      start |= (t.first_pairs[pair / 64] >> (pair % 64) & 1) << i;
    }
    stops[k] = stop;
    starts[k] = start;
  }
}

#ifdef KESTIV_HAS_AVX2_SCANNER
#define KESTIV_AVX2 __attribute__((target("avx2"), always_inline)) inline

KESTIV_AVX2 __m256i load32(const void* at) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

// The buckets a byte may stand in, by its low and its high nibble.
KESTIV_AVX2 __m256i buckets(__m256i bytes, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i by_low = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
  __m256i by_high =
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
  return _mm256_and_si256(by_low, by_high);
}

KESTIV_AVX2 std::uint32_t equal_mask(__m256i bytes, char c) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c))));
}

// A Teddy-style fingerprint: each of the first three bytes of a phrase picks,
// by its low and its high nibble, the buckets it may belong to; a place where
// all three bytes agree on a bucket may start a phrase of that bucket.
__attribute__((target("avx2"))) void scan_windows_avx2(const PhraseTables& t, const char* from,
                                                       std::size_t windows, std::uint64_t* stops,
                                                       std::uint64_t* starts) {
  const __m256i low0 = load32(t.low_nibble[0]), high0 = load32(t.high_nibble[0]);
  const __m256i low1 = load32(t.low_nibble[1]), high1 = load32(t.high_nibble[1]);
  const __m256i low2 = load32(t.low_nibble[2]), high2 = load32(t.high_nibble[2]);
  for (std::size_t k = 0; k < 2 * windows; ++k) {
    const char* at = from + k * 32;
    __m256i v0 = load32(at), v1 = load32(at + 1), v2 = load32(at + 2);
    __m256i fit = _mm256_and_si256(buckets(v0, low0, high0), buckets(v1, low1, high1));
    fit = _mm256_and_si256(fit, buckets(v2, low2, high2));
    std::uint32_t start = ~equal_mask(fit, 0);
    std::uint32_t stop =
        equal_mask(v0, 0) | equal_mask(v0, 10) | equal_mask(v0, 13) | equal_mask(v0, 26);
    if (k % 2 == 0) {
      stops[k / 2] = stop;
      starts[k / 2] = start;
    } else {
      stops[k / 2] |= std::uint64_t{stop} << 32;
      starts[k / 2] |= std::uint64_t{start} << 32;
    }
  }
}
#undef KESTIV_AVX2
#endif

// The row bit of the probe's phrase if it stands at `at`, else 0.
std::uint32_t probe_hit(const Probe& probe, const char* at) {
  std::uint64_t differ = 0;
  for (int k = 0; k < 4; ++k) {
    std::uint64_t word;
    std::memcpy(&word, at + 8 * k, sizeof word);
    differ |= (word ^ probe.word[k]) & probe.mask[k];
  }
  return differ == 0 ? probe.row_bit : 0;
}

// The rows whose phrase stands at `at`. A phrase that would reach past the
// bytes read belongs to a line that has not ended in the buffer, which the
// scan leaves to the reader, so no bound is checked here.
std::uint32_t phrases_at(const PhraseTables& t, const char* at) {
  const Slot& slot = t.slots[slot_index(t, prefix_key(at))];
  return probe_hit(slot.probe[0], at) | probe_hit(slot.probe[1], at);
}

// The value numeric_prefix_value gives a rate field of digits and blanks
// only: its digits as one whole number. False for any other field.
bool plain_rate_value(std::string_view field, double& value) {
  int number = 0;
  for (char c : field) {
    if (c >= '0' && c <= '9')
      number = number * 10 + (c - '0');
    else if (c != ' ' && c != '\t')
      return false;
  }
  value = number;
  return true;
}

// The updates of one line, in row order, as tally_line makes them.
struct LineCounter {
  ActivityTally& tally;
  float* counters[kRows];
  int rate_row;

  void count(const char* line, std::size_t size, std::uint32_t rows) {
    while (rows) {
      int row = std::countr_zero(rows);
      rows &= rows - 1;
      if (row == rate_row)
        rate_rule(std::string_view(line, size));
      else
        *counters[row] = *counters[row] + 1.0f;
    }
  }

  // apply_rate_rule, with the common fields converted on the spot.
  void rate_rule(std::string_view line) {
    std::string_view field = line.size() > 13 ? line.substr(13, 3) : std::string_view();
    double value;
    if (!plain_rate_value(field, value)) return apply_rate_rule(line, tally);
    tally.cps_count = tally.cps_count + 1.0f;
    tally.cps_sum = static_cast<float>(static_cast<double>(tally.cps_sum) + value);
    tally.average_cps = tally.cps_sum / tally.cps_count;
  }
};

// The bits of a window from bit `from` on.
std::uint64_t from_bit(std::uint64_t bits, std::size_t from) {
  return from >= kWindow ? 0 : bits & (~std::uint64_t{0} << from);
}

// Counts the lines of data[p, end) that end in a carriage return followed by
// at least one more byte and hold no byte 0, 10 or 26 and at most the
// longest line; stops at the first line that does not, and returns where it
// begins. Such a line reads as exactly its bytes, so its phrases and its rate
// field can be taken from the buffer as it is.
std::size_t scan_lines(const PhraseTables& t, WindowScan scan_windows, const char* data,
                       std::size_t p, std::size_t end, LineCounter& counter) {
  std::uint32_t found = 0;  // the rows found so far in the line from p
  std::uint64_t stop_masks[kChunkWindows];
  std::uint64_t start_masks[kChunkWindows];
  // The chunks grow from one window, so that a log of short lines the reader
  // must read itself costs no more than a window's scan per line.
  std::size_t windows = 1;
  for (std::size_t chunk = p; chunk < end; chunk += windows * kWindow) {
    windows = std::min({2 * windows, kChunkWindows, (end - chunk + kWindow - 1) / kWindow});
    scan_windows(t, data + chunk, windows, stop_masks, start_masks);
    for (std::size_t k = 0; k < windows; ++k) {
      std::size_t w = chunk + k * kWindow;
      std::uint64_t in_data = end - w < kWindow ? (std::uint64_t{1} << (end - w)) - 1 : ~0ull;
      // The line feed after the last line's carriage return may open the window.
      std::uint64_t stops = from_bit(stop_masks[k] & in_data, p > w ? p - w : 0);
      std::uint64_t starts = from_bit(start_masks[k] & in_data, p > w ? p - w : 0);
      while (stops) {
        int i = std::countr_zero(stops);
        std::size_t at = w + i;
        for (std::uint64_t before = starts & ((std::uint64_t{1} << i) - 1); before;
             before &= before - 1)
          found |= phrases_at(t, data + w + std::countr_zero(before));
        if (data[at] != '\r' || at + 1 == end || at - p > SequentialInput::kLongestLine) return p;
        counter.count(data + p, at - p, found);
        found = 0;
        p = at + 1;
        if (data[p] == '\n') ++p;
        stops = from_bit(stops, p - w);
        starts = from_bit(starts, p - w);
      }
      for (; starts; starts &= starts - 1)
        found |= phrases_at(t, data + w + std::countr_zero(starts));
    }
  }
  return p;
}

}  // namespace

bool FastTally::avx2_available() {
#ifdef KESTIV_HAS_AVX2_SCANNER
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

FastTally::Scanner FastTally::best_scanner() {
  return avx2_available() ? Scanner::avx2 : Scanner::portable;
}

FastTally::FastTally(SequentialInput& log, ActivityTally& tally, Scanner scanner)
    : log_(log), tally_(tally), scanner_(scanner) {
  if (scanner_ == Scanner::avx2 && !avx2_available()) scanner_ = Scanner::portable;
  line_.reserve(SequentialInput::kLongestLine);
}

std::size_t FastTally::scan(std::size_t start) {
  const PhraseTables& t = tables();
  LineCounter counter{tally_, {}, t.rate_row};
  for (int row = 0; row < kRows; ++row)
    if (kPhraseRules[row].counter) counter.counters[row] = &(tally_.*kPhraseRules[row].counter);
  WindowScan scan_windows = scan_windows_portable;
#ifdef KESTIV_HAS_AVX2_SCANNER
  if (scanner_ == Scanner::avx2) scan_windows = scan_windows_avx2;
#endif
  return scan_lines(t, scan_windows, log_.buffer_.get(), start, log_.filled_, counter);
}

void FastTally::count_rest(std::source_location where) {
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
