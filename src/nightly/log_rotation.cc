#include "nightly/log_rotation.h"

#include <chrono>
#include <functional>
#include <thread>

#include "host/nightly_system.h"

const char kActivityLog[] = "ACTIVITY.LOG";
const char kCountedLog[] = "ACTIVITY.LOG.0";

namespace {

// A writer that opened the log just before a rename appends its line within
// moments: a file that has not grown for this long is taken as quiet.
constexpr auto kQuietFor = std::chrono::milliseconds(250);
constexpr auto kLongestWait = std::chrono::seconds(10);
constexpr auto kLook = std::chrono::milliseconds(25);

std::uint64_t wait_until_still(const std::function<std::uint64_t()>& size) {
  auto start = std::chrono::steady_clock::now();
  auto last_change = start;
  std::uint64_t last = size();
  for (;;) {
    std::this_thread::sleep_for(kLook);
    auto now = std::chrono::steady_clock::now();
    std::uint64_t seen = size();
    if (seen != last) {
      last = seen;
      last_change = now;
    }
    if (now - last_change >= kQuietFor || now - start >= kLongestWait) return last;
  }
}

std::string kept_log(int number) {
  return std::string(kActivityLog) + "." + std::to_string(number);
}

}  // namespace

std::uint64_t wait_until_quiet(const std::string& name) {
  return wait_until_still([&] { return file_size(name).value_or(0); });
}

bool move_log_aside() {
  if (!name_exists(kActivityLog)) return true;
  if (!rename_name(kActivityLog, kCountedLog, false)) return false;
  // The board may find no log at all only for the moments of the rename; one
  // it makes itself meanwhile is as good.
  create_empty_file(kActivityLog, kCountedLog);
  wait_until_quiet(kCountedLog);
  return true;
}

bool log_is_aside() {
  return name_exists(kCountedLog);
}

bool put_log_back() {
  // Only a plain file goes back: a link or a directory planted at the name
  // stays as it is, and the night stops.
  if (!is_plain_file(kCountedLog)) return false;
  if (!name_exists(kActivityLog) && rename_name(kCountedLog, kActivityLog, false)) return true;
  // The lines written meanwhile go after the counted ones, read until the
  // board's log stands still, so that as few as can be race the rename.
  HeldFile meanwhile(kActivityLog);
  if (!meanwhile.is_open()) return false;
  std::uint64_t carried = 0;
  for (;;) {
    std::string lines = meanwhile.read_from(carried);
    if (lines.empty()) break;
    if (!append_to_file(kCountedLog, lines)) return false;
    carried += lines.size();
  }
  if (!rename_name(kCountedLog, kActivityLog)) return false;
  // A writer that opened the log before the rename ends its line in the file
  // renamed over, still read here through the held file.
  wait_until_still([&] { return meanwhile.size(); });
  std::string late = meanwhile.read_from(carried);
  return late.empty() || append_to_file(kActivityLog, late);
}

bool keep_counted_log(int keep) {
  if (keep == 0) return remove_name(kCountedLog);
  bool all = remove_name(kept_log(keep));
  for (int number = keep - 1; number >= 1; --number) {
    if (name_exists(kept_log(number)) && !rename_name(kept_log(number), kept_log(number + 1))) {
      all = false;
    }
  }
  if (rename_name(kCountedLog, kept_log(1))) return all;
  remove_name(kCountedLog);
  return false;
}
