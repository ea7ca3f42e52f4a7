#include "nightly/commit.h"

#include "nightly/log_count.h"
#include "nightly/night_history.h"
#include "nightly/whole_files.h"

namespace {

constexpr int kLockedStatus = 70;  // what a run of kestiv meets at a lock: "Permission denied"
const char kCommitBeingWritten[] = "COMMIT.NEW";
const char kStateBeingWritten[] = "KESTIV-NIGHTLY.STATE.NEW";

bool failed(std::string* what, const std::string& text) {
  *what = text;
  return false;
}

bool is_file(NightSystem& system, const std::string& name, const FileId& id) {
  FileId there;
  std::uint64_t size = 0;
  return system.identify(name, there, size) && there == id;
}

// The bulletin `name` becomes the staged file `id`; the old one, if any,
// takes the staged name. Done already when the bulletin is that file.
bool install(NightSystem& system, const std::string& name, const FileId& id, std::string* why) {
  if (is_file(system, name, id)) return true;
  if (!is_file(system, staged(name), id)) return failed(why, "the night's new one is gone");
  if (system.kind(name) == FileKind::kMissing) return system.rename(staged(name), name, false, why);
  return system.exchange(staged(name), name, why);
}

// Takes an installed bulletin back: the old one, kept at the staged name,
// returns.
bool take_back(NightSystem& system, const std::string& name, const FileId& id, std::string* why) {
  if (!is_file(system, name, id)) return true;
  if (system.kind(staged(name)) == FileKind::kMissing) {
    return system.rename(name, staged(name), false, why);
  }
  return system.exchange(staged(name), name, why);
}

bool install_pair(NightSystem& system, const CommitRecord& record, HeldBulletins& held,
                  std::string* what) {
  std::vector<const CommitStep*> installs;
  for (const CommitStep& step : record.steps) {
    if (step.kind == CommitStep::Kind::kInstall) installs.push_back(&step);
  }
  int status = 0;
  if (!hold_bulletins(system, held, what, &status)) return false;
  // Where a file held open cannot be renamed, the locks end just before.
  if (!system.renames_open_files()) release_bulletins(system, held);
  std::string why;
  for (std::size_t i = 0; i < installs.size(); ++i) {
    if (install(system, installs[i]->name, installs[i]->id, &why)) continue;
    *what = "the new " + installs[i]->name + " could not replace the old one: " + why;
    for (std::size_t back = i; back-- > 0;) {
      std::string ignored;
      take_back(system, installs[back]->name, installs[back]->id, &ignored);
    }
    release_bulletins(system, held);
    return false;
  }
  release_bulletins(system, held);
  return true;
}

bool do_log_step(NightSystem& system, const CommitStep& step, std::string* why) {
  switch (step.kind) {
    case CommitStep::Kind::kInstall:
      return true;
    case CommitStep::Kind::kRemove:
      return !is_file(system, step.name, step.id) || system.remove(step.name, why);
    case CommitStep::Kind::kRename:
    case CommitStep::Kind::kShift:
      if (is_file(system, step.to, step.id) || !is_file(system, step.name, step.id)) return true;
      // A log is never renamed over another; a kept log's older name holds
      // nothing that is still needed.
      return system.rename(step.name, step.to, step.kind == CommitStep::Kind::kShift, why);
    case CommitStep::Kind::kNewLog: {
      if (system.kind(step.name) != FileKind::kMissing || !is_file(system, step.to, step.id)) {
        return true;
      }
      int model = -1;
      if (!system.open(step.to, false, model, why)) return false;
      bool made = system.create_like(model, step.name, why);
      system.close(model);
      // One the board made meanwhile is as good.
      return made || system.kind(step.name) != FileKind::kMissing;
    }
  }
  return true;
}

// The state as the record says, each log's size as it is now: a log that
// grows after this has a late line, and is kept another night.
bool write_state(NightSystem& system, NightState state, std::string* why) {
  for (TrackedLog& log : state.logs) {
    std::string name = find_log(system, log);
    FileId id;
    std::uint64_t size = 0;
    if (!name.empty() && system.identify(name, id, size)) {
      log.name = name;
      log.seen = std::max(size, log.counted);
    }
  }
  if (!write_whole_file(system, kStateBeingWritten, format_state(state), why)) return false;
  return system.rename(kStateBeingWritten, kStateFile, true, why) && system.sync_directory("", why);
}

}  // namespace

bool hold_bulletins(NightSystem& system, HeldBulletins& held, std::string* what, int* status) {
  for (int i = 0; i < kBulletinCount; ++i) {
    if (held.handle[i] >= 0 || system.kind(kBulletins[i]) != FileKind::kPlain) continue;
    std::string why;
    bool locked = false;
    if (system.open(kBulletins[i], true, held.handle[i], &why, &locked)) continue;
    held.handle[i] = -1;
    release_bulletins(system, held);
    *status = locked ? kLockedStatus : 1;
    *what = std::string(kBulletins[i]) +
            (locked ? " is locked by a run of kestiv at work" : " could not be opened: " + why);
    return false;
  }
  return true;
}

void release_bulletins(NightSystem& system, HeldBulletins& held) {
  for (int& handle : held.handle) {
    if (handle >= 0) system.close(handle);
    handle = -1;
  }
}

bool write_commit(NightSystem& system, const CommitRecord& record, std::string* what) {
  std::string why;
  for (const CommitStep& step : record.steps) {
    if (step.kind != CommitStep::Kind::kInstall) continue;
    if (!system.sync_file(staged(step.name), &why)) {
      return failed(what, "the new " + step.name + " could not be put on the disk: " + why);
    }
  }
  if (!write_whole_file(system, staged(kCommitBeingWritten), format_commit(record), &why) ||
      !system.rename(staged(kCommitBeingWritten), staged(kCommitFile), false, &why) ||
      !system.sync_directory(kStagingDirectory, &why)) {
    return failed(what, std::string("the night's record could not be written in ") +
                            kStagingDirectory + ": " + why);
  }
  return true;
}

std::optional<CommitRecord> read_commit(NightSystem& system) {
  std::string text, why;
  if (system.kind(staged(kCommitFile)) != FileKind::kPlain ||
      !read_whole_file(system, staged(kCommitFile), text, &why)) {
    return std::nullopt;
  }
  return parse_commit(text);
}

Finish finish_commit(NightSystem& system, const CommitRecord& record, HeldBulletins& held) {
  Finish finish;
  if (!install_pair(system, record, held, &finish.what)) return finish;
  finish.installed = true;
  std::string why;
  bool shifts_stopped = false;
  for (const CommitStep& step : record.steps) {
    // Once a kept log cannot move up, none below it may move onto it.
    if (step.kind == CommitStep::Kind::kShift && shifts_stopped) continue;
    if (do_log_step(system, step, &why)) continue;
    shifts_stopped = shifts_stopped || step.kind == CommitStep::Kind::kShift;
    // A log that cannot be moved aside (the board holds it open, on
    // Windows) stays where it is, counted as far as tonight counted it; a
    // later night moves it.
    if (step.kind == CommitStep::Kind::kRename) continue;
    if (finish.logs_moved) finish.what = "the old logs could not all be moved up: " + why;
    finish.logs_moved = false;
  }
  if (record.writes_state && !write_state(system, record.state, &why)) {
    finish.what = std::string(kStateFile) + " could not be written: " + why;
    return finish;
  }
  finish.done = true;
  if (!record.history_line.empty() &&
      !add_to_history(system, record.history_line, &why, &record.history_made_from)) {
    finish.recorded = false;
    finish.unrecorded_why = why;
  }
  return finish;
}
