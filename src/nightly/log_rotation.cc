#include "nightly/log_rotation.h"

#include "nightly/board_files.h"
#include "nightly/file_steps.h"

namespace {

const LogTail* tail_at(const std::vector<LogTail>& tails, const std::string& name) {
  for (const LogTail& tail : tails) {
    if (tail.name == name) return &tail;
  }
  return nullptr;
}

TrackedLog tracked(const std::string& name, const LogTail& tail) {
  return {name, tail.id, tail.to, tail.size, tail.head};
}

}  // namespace

bool plan_rotation(NightSystem& system, int keep, const std::string& node,
                   const std::vector<LogTail>& tails, CommitRecord& record, std::string* what) {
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
  const std::string counted_name = in_node(node, kCountedLog);
  const std::string live_name = in_node(node, kActivityLog);
  auto kept_name = [&](int number) { return in_node(node, kept_log(number)); };
  const LogTail* counted = tail_at(tails, counted_name);
  const LogTail* live = tail_at(tails, live_name);
  FileStatus old;
  if (!look_at(system, counted_name, old, what)) return false;
  bool old_there = old.kind == FileKind::kPlain;
  bool still_growing = counted && counted->size != counted->seen;
  if (old_there && !still_growing) {
    if (keep == 0) {
      record.steps.push_back({Kind::kRemove, counted_name, "", old.id});
    } else {
      FileStatus kept;
      if (!look_at(system, kept_name(keep), kept, what)) return false;
      if (kept.kind == FileKind::kPlain) {
        record.steps.push_back({Kind::kRemove, kept_name(keep), "", kept.id});
      }
      for (int number = keep - 1; number >= 1; --number) {
        if (!look_at(system, kept_name(number), kept, what)) return false;
        if (kept.kind == FileKind::kPlain) {
          record.steps.push_back({Kind::kShift, kept_name(number), kept_name(number + 1), kept.id});
        }
      }
      record.steps.push_back({Kind::kShift, counted_name, kept_name(1), old.id});
    }
  } else if (counted) {
    record.state.logs.push_back(tracked(counted_name, *counted));
  }
  if (!live) return true;
  if (old_there && still_growing) {
    record.state.logs.push_back(tracked(live_name, *live));
    return true;
  }
  record.steps.push_back({Kind::kRename, live_name, counted_name, live->id});
  record.steps.push_back({Kind::kNewLog, live_name, counted_name, live->id});
  record.state.logs.push_back(tracked(counted_name, *live));
  return true;
}
