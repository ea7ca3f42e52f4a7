#pragma once

// The moment by which a night's work must be done: --timeout after its start.

#include <chrono>
#include <cstdint>

struct Deadline {
  using Clock = std::chrono::steady_clock;
  Clock::time_point at;

  static Deadline after(std::chrono::milliseconds span) { return {Clock::now() + span}; }
  // What is left of it, never less than nothing.
  std::int64_t left_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now());
    return left.count() > 0 ? left.count() : 0;
  }
};
