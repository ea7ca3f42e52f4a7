#pragma once

#include <cstdint>

// The rate fields met so far, by their three bytes: a field's value depends
// on nothing else, so each distinct field is converted once, however many
// lines hold it. Plain digits too go through the table: telling them apart
// first costs more, where fields of several forms mix, than the lookup. One
// entry a slot, enough slots that a log's few thousand distinct fields seldom
// share one; a field met again after another took its slot is converted again.
struct RateFields {
  struct Entry {
    std::uint32_t key = 0;  // the field's bytes and a bit above them; 0 for none
    bool fits = false;
    double value = 0;
  };
  static constexpr int kSlotBits = 14;
  Entry entries[1 << kSlotBits];
  // Fields converted so far: the benchmark's measure of how often the table
  // is met in vain (it costs the scan nothing, being counted on a miss).
  std::uint64_t conversions = 0;

  // The value of the rate field of kRateFieldSize bytes at `field`, as
  // rate_field_value gives it; false when converting it raises its failure.
  bool value_of(const char* field, double& value) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(field);
    std::uint32_t key = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | 1u << 24;
    Entry& entry = entries[(key * 0x9e3779b1u) >> (32 - kSlotBits)];
    if (entry.key != key) {
      ++conversions;
      entry.key = key;
      entry.fits = converted(field, entry.value);
    }
    value = entry.value;
    return entry.fits;
  }

 private:
  // Kept out of the scan's loop, which meets it once for each distinct field.
  [[gnu::noinline]] static bool converted(const char* field, double& value);
};
