#include "nightly/log_rotation.h"

#include "nightly/board_files.h"
#include "nightly/file_steps.h"

namespace {

const LogTail* tail_at(const std::vector<LogTail>& tails, const char* name) {
  for (const LogTail& tail : tails) {
    if (tail.name == name) return &tail;
  }
  return nullptr;
}

TrackedLog tracked(const std::string& name, const LogTail& tail) {
  return {name, tail.id, tail.to, tail.size, tail.head};
}

}  // namespace

bool plan_rotation(NightSystem& system, int keep, const std::vector<LogTail>& tails,
                   CommitRecord& record, std::string* what) {
  using Kind = CommitStep::Kind;
  record.writes_state = true;
  // A night with no new line keeps the slots as they are: an empty log
  // takes no slot, and no kept log moves up for it.
  bool new_lines = false;
  for (const LogTail& tail : tails) new_lines = new_lines || tail.to > tail.from;
  if (!new_lines) {
    for (const LogTail& tail : tails) record.state.logs.push_back(tracked(tail.name, tail));
    return true;
  }
  const LogTail* counted = tail_at(tails, kCountedLog);
  const LogTail* live = tail_at(tails, kActivityLog);
  FileStatus old;
  if (!look_at(system, kCountedLog, old, what)) return false;
  bool old_there = old.kind == FileKind::kPlain;
  bool still_growing = counted && counted->size != counted->seen;
  if (old_there && !still_growing) {
    if (keep == 0) {
      record.steps.push_back({Kind::kRemove, kCountedLog, "", old.id});
    } else {
      FileStatus kept;
      if (!look_at(system, kept_log(keep), kept, what)) return false;
      if (kept.kind == FileKind::kPlain) {
        record.steps.push_back({Kind::kRemove, kept_log(keep), "", kept.id});
      }
      for (int number = keep - 1; number >= 1; --number) {
        if (!look_at(system, kept_log(number), kept, what)) return false;
        if (kept.kind == FileKind::kPlain) {
          record.steps.push_back({Kind::kShift, kept_log(number), kept_log(number + 1), kept.id});
        }
      }
      record.steps.push_back({Kind::kShift, kCountedLog, kept_log(1), old.id});
    }
  } else if (counted) {
    record.state.logs.push_back(tracked(kCountedLog, *counted));
  }
  if (!live) return true;
  if (old_there && still_growing) {
    record.state.logs.push_back(tracked(kActivityLog, *live));
    return true;
  }
  record.steps.push_back({Kind::kRename, kActivityLog, kCountedLog, live->id});
  record.steps.push_back({Kind::kNewLog, kActivityLog, kCountedLog, live->id});
  record.state.logs.push_back(tracked(kCountedLog, *live));
  return true;
}
