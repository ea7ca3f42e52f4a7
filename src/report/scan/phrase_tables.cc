#include "report/scan/phrase_tables.h"

#include <string_view>

namespace {

constexpr std::string_view phrase_of(std::uint32_t row) {
  return kPhraseRules[row].phrase;
}

constexpr std::uint32_t byte_of(std::string_view phrase, std::size_t k) {
  return static_cast<unsigned char>(phrase[k]);
}

// What prefix_key reads at a place where `phrase` stands.
constexpr std::uint32_t key_of(std::string_view phrase) {
  std::uint32_t a = byte_of(phrase, 0), b = byte_of(phrase, 1), c = byte_of(phrase, 2);
  return std::endian::native == std::endian::little ? a | b << 8 | c << 16
                                                    : a << 24 | b << 16 | c << 8;
}

// What the scan needs of the phrase set, checked where the tables are built.

constexpr bool every_length_fits() {
  for (const PhraseRule& rule : kPhraseRules)
    if (rule.phrase.size() < kPrefixSize || rule.phrase.size() > kLongestPhrase) return false;
  return true;
}
static_assert(every_length_fits(),
              "every phrase is 3 to 32 bytes long (kPrefixSize, kLongestPhrase)");

constexpr std::size_t most_phrases_sharing_a_prefix() {
  std::size_t most = 0;
  for (std::uint32_t a = 0; a < kRows; ++a) {
    std::size_t sharing = 0;
    for (std::uint32_t b = 0; b < kRows; ++b)
      sharing += phrase_of(a).substr(0, kPrefixSize) == phrase_of(b).substr(0, kPrefixSize);
    if (sharing > most) most = sharing;
  }
  return most;
}
static_assert(most_phrases_sharing_a_prefix() <= kProbesPerSlot,
              "a slot holds at most kProbesPerSlot phrases with the same first three bytes");

constexpr bool no_phrase_begins_another() {
  for (std::uint32_t a = 0; a < kRows; ++a)
    for (std::uint32_t b = 0; b < kRows; ++b)
      if (a != b && phrase_of(b).starts_with(phrase_of(a))) return false;
  return true;
}
static_assert(no_phrase_begins_another(), "at most one phrase of a slot stands at a place");

constexpr int rate_phrases() {
  int count = 0;
  for (const PhraseRule& rule : kPhraseRules) count += rule.counter == nullptr;
  return count;
}
static_assert(rate_phrases() == 1, "one phrase, the rate phrase, has no counter");

constexpr bool every_prefix_is_ascii() {
  for (const PhraseRule& rule : kPhraseRules)
    for (std::size_t k = 0; k < kPrefixSize; ++k)
      if (byte_of(rule.phrase, k) >= 0x80) return false;
  return true;
}
static_assert(every_prefix_is_ascii(),
              "a phrase's first three bytes are below 0x80: the fingerprint puts no byte of "
              "0x80 or more in a bucket (fingerprint_scan.h, low_nibbles)");

constexpr bool every_bucket_fits() {
  for (const PhraseRule& rule : kPhraseRules)
    if (rule.bucket < 0 || rule.bucket >= kBuckets) return false;
  return true;
}
static_assert(every_bucket_fits(), "a phrase's bucket is a bit of a byte: 0 to kBuckets - 1");

// A multiplier that gives every distinct prefix a slot of its own.
constexpr std::uint32_t slot_multiplier() {
  for (std::uint32_t m = 0x9e3779b1;; m += 2) {
    std::uint32_t owner[1 << kSlotBits] = {};
    bool clash = false;
    for (std::uint32_t row = 0; row < kRows && !clash; ++row) {
      std::uint32_t key = key_of(phrase_of(row));
      std::uint32_t& slot = owner[(key * m) >> (32 - kSlotBits)];
      clash = slot && slot != key + 1;
      slot = key + 1;
    }
    if (!clash) return m;
  }
}

// Eight bytes as one word as read from memory.
constexpr std::uint64_t word_of(const unsigned char* bytes) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) {
    int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
    word |= std::uint64_t{bytes[i]} << shift;
  }
  return word;
}

constexpr PhraseTables build_tables() {
  PhraseTables t = {};
  t.slot_multiplier = slot_multiplier();
  for (Slot& slot : t.slots) {
    for (Probe& probe : slot.probe) probe.row = kNoRow;
    for (std::uint32_t& row : slot.row_by_fit) row = kNoRow;
  }
  for (std::uint32_t row = 0; row < kRows; ++row) {
    std::string_view phrase = phrase_of(row);
    unsigned char bytes[kLongestPhrase] = {};
    unsigned char keep[kLongestPhrase] = {};
    for (std::size_t k = 0; k < phrase.size(); ++k) {
      bytes[k] = static_cast<unsigned char>(phrase[k]);
      keep[k] = 0xff;
    }
    Slot& slot = t.slots[(key_of(phrase) * t.slot_multiplier) >> (32 - kSlotBits)];
    Probe& probe = slot.probe[slot.probe[0].row == kNoRow ? 0 : 1];
    for (std::size_t k = 0; k < kLongestPhrase / 8; ++k) {
      probe.word[k] = word_of(bytes + 8 * k);
      probe.mask[k] = word_of(keep + 8 * k);
    }
    probe.byte_mask = static_cast<std::uint32_t>((std::uint64_t{1} << phrase.size()) - 1);
    probe.row = row;
    slot.row_by_fit[1] = slot.row_by_fit[3] = slot.probe[0].row;
    slot.row_by_fit[2] = slot.probe[1].row;
    t.first_pairs[bytes[0] << 8 | bytes[1]] = 1;
    std::uint8_t bucket = static_cast<std::uint8_t>(1u << kPhraseRules[row].bucket);
    for (std::size_t j = 0; j < kPrefixSize; ++j) {
      for (int lane = 0; lane < 32; lane += 16) {
        t.low_nibble[j][lane + (bytes[j] & 15)] |= bucket;
        t.high_nibble[j][lane + (bytes[j] >> 4)] |= bucket;
      }
    }
  }
  return t;
}

}  // namespace

constexpr PhraseTables kPhraseTables = build_tables();
