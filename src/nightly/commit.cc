#include "nightly/commit.h"

#include "nightly/file_steps.h"
#include "nightly/log_count.h"
#include "nightly/whole_files.h"

namespace {

constexpr int kLockedStatus = 70;  // what a run of kestiv meets at a lock: "Permission denied"
const char kCommitBeingWritten[] = "COMMIT.NEW";
const char kStateBeingWritten[] = "KESTIV-NIGHTLY.STATE.NEW";
const char kNewLogBeingMade[] = "KESTIV-NIGHTLY.NEWLOG";

bool failed(std::string* what, const std::string& text) {
  *what = text;
  return false;
}

// Whether the plain file `id` stands at the name.
bool is_file(NightSystem& system, const std::string& name, const FileId& id, bool& is,
             std::string* why) {
  FileStatus status;
  if (!system.file_status(name, status, why)) return false;
  is = status.kind == FileKind::kPlain && same_file(status.id, id);
  return true;
}

enum class Step { kDone, kFailed, kGone };

// The bulletin `name` becomes the staged file `id`; the old one, if any,
// takes the staged name. Done already when the bulletin is that file; kGone
// when that file is at neither name.
Step install(NightSystem& system, const std::string& name, const FileId& id, std::string* why) {
  bool there = false, staged_there = false;
  if (!is_file(system, name, id, there, why)) return Step::kFailed;
  if (there) return Step::kDone;
  if (!is_file(system, staged(name), id, staged_there, why)) return Step::kFailed;
  if (!staged_there) return Step::kGone;
  FileStatus old;
  if (!system.file_status(name, old, why)) return Step::kFailed;
  bool moved = old.kind == FileKind::kMissing ? system.rename(staged(name), name, false, why)
                                              : exchange_names(system, staged(name), name, why);
  return moved ? Step::kDone : Step::kFailed;
}

// Takes an installed bulletin back: the old one, kept at the staged name,
// returns. True when the bulletin is not the file `id` afterwards.
bool take_back(NightSystem& system, const std::string& name, const FileId& id, std::string* why) {
  bool there = false;
  if (!is_file(system, name, id, there, why)) return false;
  if (!there) return true;
  FileStatus old;
  if (!system.file_status(staged(name), old, why)) return false;
  if (old.kind == FileKind::kMissing) return system.rename(name, staged(name), false, why);
  return exchange_names(system, staged(name), name, why);
}

// Whether a log step of the record has been done: the pair was in place
// before it.
bool logs_begun(NightSystem& system, const CommitRecord& record, bool& begun, std::string* why) {
  begun = false;
  for (const CommitStep& step : record.steps) {
    if (step.kind != CommitStep::Kind::kRename && step.kind != CommitStep::Kind::kShift) continue;
    if (!is_file(system, step.to, step.id, begun, why)) return false;
    if (begun) return true;
  }
  return true;
}

void install_pair(NightSystem& system, const CommitRecord& record, HeldBulletins& held,
                  Finish& finish) {
  std::vector<const CommitStep*> installs;
  for (const CommitStep& step : record.steps) {
    if (step.kind == CommitStep::Kind::kInstall) installs.push_back(&step);
  }
  int status = 0;
  if (!hold_bulletins(system, held, false, &finish.what, &status)) return;
  // Where a file held open cannot be renamed, the locks end just before.
  if (!system.renames_open_files()) release_bulletins(system, held);
  std::string why;
  for (std::size_t i = 0; i < installs.size(); ++i) {
    Step step = install(system, installs[i]->name, installs[i]->id, &why);
    if (step == Step::kDone) continue;
    bool begun = false;
    if (step == Step::kGone) {
      if (!logs_begun(system, record, begun, &why)) {
        finish.what = "what is left of the last night could not be looked at: " + why;
        release_bulletins(system, held);
        return;
      }
      // Its pair stood once, and callers have had it: someone else's since.
      if (begun) continue;
    }
    finish.what = step == Step::kGone
                      ? "the night's new " + installs[i]->name + " is gone"
                      : "the new " + installs[i]->name + " could not replace the old one: " + why;
    for (std::size_t back = i; back-- > 0;) {
      std::string back_why;
      if (take_back(system, installs[back]->name, installs[back]->id, &back_why)) continue;
      finish.split = true;
      finish.what += "; the new " + installs[back]->name + " could not be taken back either (" +
                     back_why + ")";
    }
    finish.dropped = step == Step::kGone && !finish.split;
    release_bulletins(system, held);
    return;
  }
  release_bulletins(system, held);
  finish.installed = true;
}

bool do_log_step(NightSystem& system, const CommitStep& step, std::string* why) {
  bool at_name = false, at_to = false;
  switch (step.kind) {
    case CommitStep::Kind::kInstall:
      return true;
    case CommitStep::Kind::kRemove:
      if (!is_file(system, step.name, step.id, at_name, why)) return false;
      return !at_name || system.remove(step.name, why);
    case CommitStep::Kind::kRename:
    case CommitStep::Kind::kShift:
      if (!is_file(system, step.to, step.id, at_to, why) ||
          !is_file(system, step.name, step.id, at_name, why)) {
        return false;
      }
      // The file at both names is one moved halfway, by a second name and
      // then the first one's removal (a file system without the no-replace
      // rename): the old name goes, or the log is counted twice for good.
      if (at_to) return !at_name || system.remove(step.name, why);
      if (!at_name) return true;
      // A log is never renamed over another; a kept log's older name holds
      // nothing that is still needed.
      return system.rename(step.name, step.to, step.kind == CommitStep::Kind::kShift, why);
    case CommitStep::Kind::kNewLog: {
      // Made under a name of the step's own, given its owner and
      // permissions there, and only then named: where the file system has
      // no nameless files, a cut never leaves at the log's name a file of
      // the superuser's that the board's program may not write.
      std::string ignored;
      const std::string being_made = in_node(node_of(step.name), kNewLogBeingMade);
      FileStatus log;
      if (!system.file_status(step.name, log, why)) return false;
      if (log.kind != FileKind::kMissing) return system.remove_tree(being_made, why);
      if (!is_file(system, step.to, step.id, at_to, why)) return false;
      if (!at_to) return true;
      int model = -1;
      if (!system.open(step.to, false, model, why)) return false;
      bool made = system.remove_tree(being_made, why) && system.create_like(model, being_made, why);
      close_reader(system, model);
      FileStatus ours;
      if (!made || !system.file_status(being_made, ours, why)) return false;
      // Not the night's to give that owner: the board's program makes its own.
      if (ours.kind == FileKind::kMissing) return true;
      if (system.rename(being_made, step.name, false, why)) return true;
      // One the board made meanwhile is as good.
      system.remove_tree(being_made, &ignored);
      return system.file_status(step.name, log, &ignored) && log.kind != FileKind::kMissing;
    }
  }
  return true;
}

// The state as the record says: the sizes the night decided on, each log
// under the name it has now (one that could not be moved aside stays where
// it is).
bool write_state(NightSystem& system, NightState state, std::string* why) {
  for (TrackedLog& log : state.logs) {
    std::string name;
    if (!find_log(system, log, name, why)) return false;
    if (!name.empty()) log.name = name;
  }
  // On the disk with the other steps' names (finish_commit).
  return write_whole_file(system, kStateBeingWritten, format_state(state), why) &&
         system.rename(kStateBeingWritten, kStateFile, true, why);
}

// A new empty bulletin at the name, made like KESTIV.CFG; false where none
// could be made (the run then makes its own, as it always did).
bool make_bulletin(NightSystem& system, const char* name, FileId& id) {
  std::string ignored;
  int model = -1;
  if (!system.open(kConfiguration, false, model, &ignored)) return false;
  bool made = system.create_like(model, name, &ignored);
  close_reader(system, model);
  FileStatus status;
  if (!made || !system.file_status(name, status, &ignored) || status.kind != FileKind::kPlain)
    return false;
  id = status.id;
  return true;
}

}  // namespace

bool hold_bulletins(NightSystem& system, HeldBulletins& held, bool make_missing, std::string* what,
                    int* status) {
  for (int i = 0; i < kBulletinCount; ++i) {
    if (held.handle[i] >= 0) continue;
    FileStatus bulletin;
    if (!look_at(system, kBulletins[i], bulletin, what)) {
      release_bulletins(system, held, true);
      *status = 1;
      return false;
    }
    if (bulletin.kind == FileKind::kMissing && make_missing &&
        make_bulletin(system, kBulletins[i], held.made_id[i])) {
      held.made[i] = true;
      bulletin.kind = FileKind::kPlain;
    }
    if (bulletin.kind != FileKind::kPlain) continue;
    std::string why;
    bool locked = false;
    if (system.open(kBulletins[i], true, held.handle[i], &why, &locked)) continue;
    held.handle[i] = -1;
    release_bulletins(system, held, true);
    *status = locked ? kLockedStatus : 1;
    *what = std::string(kBulletins[i]) +
            (locked ? " is locked by a run of kestiv at work" : " could not be opened: " + why);
    return false;
  }
  return true;
}

void release_bulletins(NightSystem& system, HeldBulletins& held, bool unmake) {
  for (int i = 0; i < kBulletinCount; ++i) {
    close_reader(system, held.handle[i]);
    if (!unmake || !held.made[i]) continue;
    // Only the empty file the night made, still there.
    std::string ignored;
    FileStatus status;
    if (system.file_status(kBulletins[i], status, &ignored) && status.kind == FileKind::kPlain &&
        same_file(status.id, held.made_id[i]) && status.size == 0) {
      system.remove(kBulletins[i], &ignored);
    }
    held.made[i] = false;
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
  // Power cut: the staged bulletins' bytes are on the disk (above) before
  // the record names them (every rule); the record's own bytes before its
  // name (write_whole_file); its name before any step (strict: a directory's
  // names by its own sync). The staging directory's name in the board goes
  // on the disk with the steps' names (finish_commit): a cut before that
  // takes the whole night back, and the next night counts its lines. A
  // node's directory is no directory of the board's, though: the board's
  // program syncs it when it makes a log there, and so may put a step's
  // names on the disk before the record's; the record's name goes first.
  if (!write_whole_file(system, staged(kCommitBeingWritten), format_commit(record), &why) ||
      !system.rename(staged(kCommitBeingWritten), staged(kCommitFile), false, &why) ||
      !system.sync_directory(kStagingDirectory, &why) ||
      (!record.nodes.empty() && !system.sync_directory("", &why))) {
    return failed(what, std::string("the night's record could not be written in ") +
                            kStagingDirectory + ": " + why);
  }
  return true;
}

LeftRecord read_commit(NightSystem& system, CommitRecord& record, std::string* what) {
  FileStatus status;
  if (!look_at(system, staged(kCommitFile), status, what)) return LeftRecord::kUnknown;
  if (status.kind == FileKind::kMissing) return LeftRecord::kNone;
  std::string text, why;
  if (status.kind != FileKind::kPlain ||
      !read_whole_file(system, staged(kCommitFile), text, &why)) {
    *what = "the last night's record " + staged(kCommitFile) + " could not be read: " +
            (status.kind != FileKind::kPlain ? std::string("it is not a plain file") : why);
    return status.kind != FileKind::kPlain ? LeftRecord::kDamaged : LeftRecord::kUnknown;
  }
  auto parsed = parse_commit(text);
  if (!parsed) {
    *what = "the last night's record " + staged(kCommitFile) + " is damaged";
    return LeftRecord::kDamaged;
  }
  record = *parsed;
  return LeftRecord::kWhole;
}

Finish finish_commit(NightSystem& system, const CommitRecord& record, HeldBulletins& held) {
  Finish finish;
  install_pair(system, record, held, finish);
  if (!finish.installed) return finish;
  std::string why;
  bool shifts_stopped = false;
  for (const CommitStep& step : record.steps) {
    // Once a kept log cannot move up, none below it may move onto it.
    if (step.kind == CommitStep::Kind::kShift && shifts_stopped) continue;
    if (do_log_step(system, step, &why)) continue;
    // The log moved aside needs its new one: until a night has made it, the
    // log is missing, and every night a bad one, the record stays.
    if (step.kind == CommitStep::Kind::kNewLog) {
      finish.what = "the new " + step.name + " could not be made: " + why;
      return finish;
    }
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
  // Power cut (strict): the steps' names, the bulletins', the logs' and the
  // state's, are on the disk before the record that would redo them may go.
  for (const std::string& node : record.nodes) {
    if (!system.sync_directory(node, &why)) {
      finish.what = "the names of the node " + node + " could not be put on the disk: " + why;
      return finish;
    }
  }
  if (!system.sync_directory("", &why)) {
    finish.what = std::string("the board's names could not be put on the disk: ") + why;
    return finish;
  }
  finish.done = true;
  return finish;
}
