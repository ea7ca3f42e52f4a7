#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "report/activity_tally.h"

// What the scan knows of the phrase set (kPhraseRules), built from it at
// compile time: the probes that compare a place with the phrases, the table
// of their first two bytes, and the nibble tables of their three-byte
// fingerprint. Rows are the phrases' places in kPhraseRules.

inline constexpr std::uint32_t kRows = kPhraseCount;
// The row of a place where no phrase stands: its count is never added.
inline constexpr std::uint32_t kNoRow = kRows;
// A phrase is compared as four 8-byte words, so none may be longer.
inline constexpr std::size_t kLongestPhrase = 32;
// The places are found by the phrases' first bytes: a slot by the first
// three, the fingerprint by the first three, the portable scan by two.
inline constexpr std::size_t kPrefixSize = 3;
// The fingerprint's buckets are the bits of a byte.
inline constexpr int kBuckets = 8;

// A phrase to compare with the bytes at a place: its bytes as read from
// memory, which of them belong to it, and its row (kNoRow for no phrase: an
// empty mask then fits any place).
struct Probe {
  std::uint64_t word[kLongestPhrase / 8];
  std::uint64_t mask[kLongestPhrase / 8];
  std::uint32_t byte_mask;  // bit k set when byte k belongs to the phrase
  std::uint32_t row;
};

// The phrases that begin with the same three bytes share a slot of the
// prefix hash (the two "Read" phrases do). No phrase begins another, so at
// most one of them stands at a place: the row is looked up by which probes
// fit (an empty probe fits everywhere).
inline constexpr int kProbesPerSlot = 2;
struct Slot {
  Probe probe[kProbesPerSlot];
  std::uint32_t row_by_fit[1 << kProbesPerSlot];
};
inline constexpr int kSlotBits = 6;

struct PhraseTables {
  Slot slots[1 << kSlotBits];
  std::uint32_t slot_multiplier;
  // Byte (a << 8 | b) is 1 when a phrase begins with bytes a, b: a byte a pair
  // rather than a bit, which would take more work to find than the table saves.
  std::uint8_t first_pairs[65536];
  // The buckets byte j of a phrase may stand in, by its low and by its high
  // nibble, twice over for the two halves of a 32-byte vector.
  alignas(32) std::uint8_t low_nibble[kPrefixSize][32];
  alignas(32) std::uint8_t high_nibble[kPrefixSize][32];
};

extern const PhraseTables kPhraseTables;

// The row of "CPS", the phrase without a counter.
inline constexpr std::uint32_t kRateRow = [] {
  std::uint32_t row = 0;
  while (row < kRows && kPhraseRules[row].counter) ++row;
  return row;
}();

// The first three bytes at `at` as one number, as the slots were built.
inline std::uint32_t prefix_key(const char* at) {
  std::uint32_t key;
  std::memcpy(&key, at, sizeof key);
  return key & (std::endian::native == std::endian::little ? 0x00ffffff : 0xffffff00);
}

inline std::uint32_t slot_index(std::uint32_t key) {
  return (key * kPhraseTables.slot_multiplier) >> (32 - kSlotBits);
}

// Whether the 32 bytes at `at` hold the probe's phrase, compared as words.
inline bool words_fit(const Probe& probe, const char* at) {
  std::uint64_t differ = 0;
  for (std::size_t k = 0; k < kLongestPhrase / 8; ++k) {
    std::uint64_t word;
    std::memcpy(&word, at + 8 * k, sizeof word);
    differ |= (word ^ probe.word[k]) & probe.mask[k];
  }
  return differ == 0;
}

// The row whose phrase stands at `at`, or kNoRow, with Scan::fits comparing.
// A lookup rather than branches: whether a place holds a phrase is no
// pattern a processor learns. The 32 bytes at `at` are read whatever the
// phrase's length.
template <class Scan>
[[gnu::always_inline]] inline std::uint32_t row_at(const char* at) {
  const Slot& slot = kPhraseTables.slots[slot_index(prefix_key(at))];
  return slot.row_by_fit[Scan::fits(slot.probe[0], at) | Scan::fits(slot.probe[1], at) << 1];
}
