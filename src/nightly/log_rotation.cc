#include "nightly/log_rotation.h"

#include "nightly/board_files.h"

namespace {

const LogTail* tail_at(const std::vector<LogTail>& tails, const char* name) {
  for (const LogTail& tail : tails) {
    if (tail.name == name) return &tail;
  }
  return nullptr;
}

TrackedLog tracked(const std::string& name, const LogTail& tail) {
  return {name, tail.id, tail.to, tail.size};
}

}  // namespace

void plan_rotation(NightSystem& system, int keep, const std::vector<LogTail>& tails,
                   CommitRecord& record) {
  using Kind = CommitStep::Kind;
  record.writes_state = true;
  const LogTail* counted = tail_at(tails, kCountedLog);
  const LogTail* live = tail_at(tails, kActivityLog);
  FileId old_id;
  std::uint64_t size = 0;
  bool old_there = system.identify(kCountedLog, old_id, size);
  bool still_growing = counted && counted->size != counted->seen;
  if (old_there && !still_growing) {
    if (keep == 0) {
      record.steps.push_back({Kind::kRemove, kCountedLog, "", old_id});
    } else {
      FileId id;
      if (system.identify(kept_log(keep), id, size)) {
        record.steps.push_back({Kind::kRemove, kept_log(keep), "", id});
      }
      for (int number = keep - 1; number >= 1; --number) {
        if (system.identify(kept_log(number), id, size)) {
          record.steps.push_back({Kind::kShift, kept_log(number), kept_log(number + 1), id});
        }
      }
      record.steps.push_back({Kind::kShift, kCountedLog, kept_log(1), old_id});
    }
  } else if (counted) {
    record.state.logs.push_back(tracked(kCountedLog, *counted));
  }
  if (!live) return;
  if (old_there && still_growing) {
    record.state.logs.push_back(tracked(kActivityLog, *live));
    return;
  }
  record.steps.push_back({Kind::kRename, kActivityLog, kCountedLog, live->id});
  record.steps.push_back({Kind::kNewLog, kActivityLog, kCountedLog, live->id});
  record.state.logs.push_back(tracked(kCountedLog, *live));
}
