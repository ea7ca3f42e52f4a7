#include "nightly/log_rotation.h"

#include <chrono>
#include <functional>
#include <thread>

#include "host/nightly_system.h"

const char kActivityLog[] = "ACTIVITY.LOG";
const char kCountedLog[] = "ACTIVITY.LOG.0";
const char kReturningLog[] = "ACTIVITY.LOG.NEW";

namespace {

// A writer that opened the log just before a rename appends its line within
// moments: a file that has not grown for this long is taken as quiet.
constexpr auto kQuietFor = std::chrono::milliseconds(250);
constexpr auto kLongestWait = std::chrono::seconds(10);
constexpr auto kLook = std::chrono::milliseconds(25);
// Rounds of putting the log back while the board keeps beginning a new one.
constexpr int kPutBackRounds = 50;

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

// Appends what `from` holds to `to` and removes `from`. Lines still reaching
// `from` from a writer that opened it before it was renamed come through the
// file held open, after its name is gone.
bool carry_lines(const std::string& from, const std::string& to) {
  HeldFile held(from);
  if (!held.is_open()) return false;
  wait_until_still([&] { return held.size(); });
  std::string lines = held.read_from(0);
  if (!lines.empty() && !append_to_file(to, lines)) return false;
  if (!remove_name(from)) return false;
  wait_until_still([&] { return held.size(); });
  std::string late = held.read_from(lines.size());
  return late.empty() || append_to_file(to, late);
}

// Where a rename may replace a file that writers hold open (POSIX): the lines
// written meanwhile go after the counted ones, read until the board's log
// stands still, then the counted log takes the log's name at once; the lines
// of writers that opened the log before the rename still come through the
// file held open. No round is ever needed again, however busy the board.
bool put_back_over_log() {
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
  wait_until_still([&] { return meanwhile.size(); });
  std::string late = meanwhile.read_from(carried);
  return late.empty() || append_to_file(kActivityLog, late);
}

// Where a file held open cannot be renamed over (Windows): the log written
// meanwhile is renamed aside (which waits until no writer holds it), its
// lines carried after the counted ones, and the counted log takes the name
// only where the board has not begun a new log meanwhile, else another round.
bool put_back_beside_log() {
  for (int round = 0; round < kPutBackRounds; ++round) {
    if (rename_name(kCountedLog, kActivityLog, false)) return true;
    if (!name_exists(kActivityLog)) continue;
    if (!rename_name(kActivityLog, kReturningLog, false)) return false;
    if (!carry_lines(kReturningLog, kCountedLog)) return false;
  }
  return false;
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
  // A link would be moved as a link, and put back by writing through it.
  if (!is_plain_file(kActivityLog)) return false;
  if (!rename_name(kActivityLog, kCountedLog, false)) return false;
  // The board may find no log at all only for the moments of the rename; one
  // it makes itself meanwhile is as good.
  create_empty_file(kActivityLog, kCountedLog);
  wait_until_quiet(kCountedLog);
  return true;
}

bool log_is_aside() {
  return name_exists(kCountedLog) || name_exists(kReturningLog);
}

bool put_log_back() {
  // Only plain files go back: a link or a directory planted at either name
  // stays as it is, and the night stops.
  for (const char* name : {kCountedLog, kReturningLog}) {
    if (name_exists(name) && !is_plain_file(name)) return false;
  }
  // Lines a night that ended early was bringing back.
  if (name_exists(kReturningLog) && !carry_lines(kReturningLog, kCountedLog)) return false;
  if (!is_plain_file(kCountedLog)) return false;
  if (!name_exists(kActivityLog) && rename_name(kCountedLog, kActivityLog, false)) return true;
  return kRenameReplacesOpenFiles ? put_back_over_log() : put_back_beside_log();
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
