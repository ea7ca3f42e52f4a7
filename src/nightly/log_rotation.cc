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

std::uint64_t wait_until_still(const std::function<std::uint64_t()>& size,
                               const Deadline& deadline) {
  auto start = std::chrono::steady_clock::now();
  auto until = std::min(
      start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLongestWait),
      deadline.at);
  auto last_change = start;
  std::uint64_t last = size();
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now - last_change >= kQuietFor || now >= until) return last;
    std::this_thread::sleep_for(kLook);
    std::uint64_t seen = size();
    if (seen != last) {
      last = seen;
      last_change = std::chrono::steady_clock::now();
    }
  }
}

// The waits of a put-back: their own few seconds, whatever is left of the
// night, since lines that come late would otherwise be lost.
Deadline put_back_wait() {
  return Deadline::after(kLongestWait);
}

// Sets `err` to the file's name and the reason; false.
bool failed(const std::string& name, const std::string& reason, std::string* err) {
  *err = name + ": " + reason;
  return false;
}

// Appends what `from` holds to `to` and removes `from`. Lines still reaching
// `from` from a writer that opened it before it was renamed come through the
// file held open, after its name is gone.
bool carry_lines(const std::string& from, const std::string& to, std::string* err) {
  std::string why;
  HeldFile held;
  if (!held.open(from, false, &why)) return failed(from, why, err);
  wait_until_still([&] { return held.size(); }, put_back_wait());
  std::string lines;
  if (!held.read_from(0, lines, &why)) return failed(from, why, err);
  if (!lines.empty() && !append_to_file(to, lines, &why)) return failed(to, why, err);
  if (!remove_name(from, &why)) return failed(from, why, err);
  wait_until_still([&] { return held.size(); }, put_back_wait());
  std::string late;
  if (!held.read_from(lines.size(), late, &why)) return failed(from, why, err);
  return late.empty() || append_to_file(to, late, &why) || failed(to, why, err);
}

// Where a rename may replace a file that writers hold open (POSIX): the lines
// written meanwhile go after the counted ones, read until the board's log
// stands still, then the counted log takes the log's name at once; the lines
// of writers that opened the log before the rename still come through the
// file held open. No round is ever needed again, however busy the board.
bool put_back_over_log(std::string* err) {
  std::string why;
  HeldFile meanwhile;
  if (!meanwhile.open(kActivityLog, false, &why)) return failed(kActivityLog, why, err);
  std::uint64_t carried = 0;
  for (;;) {
    std::string lines;
    if (!meanwhile.read_from(carried, lines, &why)) return failed(kActivityLog, why, err);
    if (lines.empty()) break;
    if (!append_to_file(kCountedLog, lines, &why)) return failed(kCountedLog, why, err);
    carried += lines.size();
  }
  if (!rename_name(kCountedLog, kActivityLog, true, &why)) return failed(kCountedLog, why, err);
  wait_until_still([&] { return meanwhile.size(); }, put_back_wait());
  std::string late;
  if (!meanwhile.read_from(carried, late, &why)) return failed(kActivityLog, why, err);
  return late.empty() || append_to_file(kActivityLog, late, &why) || failed(kActivityLog, why, err);
}

// Where a file held open cannot be renamed over (Windows): the log written
// meanwhile is renamed aside (which waits until no writer holds it), its
// lines carried after the counted ones, and the counted log takes the name
// only where the board has not begun a new log meanwhile, else another round.
bool put_back_beside_log(std::string* err) {
  std::string why;
  for (int round = 0; round < kPutBackRounds; ++round) {
    if (rename_name(kCountedLog, kActivityLog, false, &why)) return true;
    if (file_kind(kActivityLog) == FileKind::kMissing) continue;
    if (!rename_name(kActivityLog, kReturningLog, false, &why)) {
      return failed(kActivityLog, why, err);
    }
    if (!carry_lines(kReturningLog, kCountedLog, err)) return false;
  }
  return failed(kActivityLog, "the board kept beginning a new log", err);
}

std::string kept_log(int number) {
  return std::string(kActivityLog) + "." + std::to_string(number);
}

}  // namespace

std::uint64_t wait_until_quiet(const std::string& name, const Deadline& deadline) {
  return wait_until_still([&] { return file_size(name).value_or(0); }, deadline);
}

bool move_log_aside(const Deadline& deadline, std::string* err) {
  if (file_kind(kActivityLog) == FileKind::kMissing) return true;
  // A link would be moved as a link, and put back by writing through it.
  std::string why;
  HeldFile old_log;
  if (!old_log.open(kActivityLog, false, &why)) return failed(kActivityLog, why, err);
  if (!rename_name(kActivityLog, kCountedLog, false, &why)) return failed(kActivityLog, why, err);
  // The board may find no log at all only for the moments of the rename; one
  // it makes itself meanwhile is as good.
  old_log.create_like(kActivityLog, &why);
  wait_until_quiet(kCountedLog, deadline);
  return true;
}

bool log_is_aside() {
  return file_kind(kCountedLog) != FileKind::kMissing ||
         file_kind(kReturningLog) != FileKind::kMissing;
}

bool put_log_back(std::string* err) {
  // Only plain files go back: a link or a directory planted at either name
  // stays as it is, and the night stops.
  for (const char* name : {kCountedLog, kReturningLog}) {
    FileKind kind = file_kind(name);
    if (kind != FileKind::kMissing && kind != FileKind::kPlain) {
      return failed(name, "it is not a plain file", err);
    }
  }
  // Lines a night that ended early was bringing back.
  if (file_kind(kReturningLog) == FileKind::kPlain &&
      !carry_lines(kReturningLog, kCountedLog, err)) {
    return false;
  }
  std::string why;
  if (file_kind(kActivityLog) == FileKind::kMissing &&
      rename_name(kCountedLog, kActivityLog, false, &why)) {
    return true;
  }
  return kRenameReplacesOpenFiles ? put_back_over_log(err) : put_back_beside_log(err);
}

bool keep_counted_log(int keep, std::string* err) {
  std::string why;
  if (keep == 0) return remove_name(kCountedLog, &why) || failed(kCountedLog, why, err);
  bool all = remove_name(kept_log(keep), &why) || failed(kept_log(keep), why, err);
  for (int number = keep - 1; number >= 1; --number) {
    if (file_kind(kept_log(number)) != FileKind::kMissing &&
        !rename_name(kept_log(number), kept_log(number + 1), true, &why)) {
      all = failed(kept_log(number), why, err);
    }
  }
  if (rename_name(kCountedLog, kept_log(1), true, &why)) return all;
  failed(kCountedLog, why, err);
  remove_name(kCountedLog, &why);
  return false;
}
