#include "nightly/night.h"

#include <cstdio>
#include <vector>

#include "nightly/board_files.h"
#include "nightly/commit.h"
#include "nightly/deadline.h"
#include "nightly/failure_line.h"
#include "nightly/log_count.h"
#include "nightly/log_rotation.h"
#include "nightly/night_history.h"
#include "nightly/whole_files.h"

namespace {

constexpr int kTimedOutStatus = 124;  // as timeout(1) gives
constexpr int kNotStartedStatus = 127;
const char kUnchanged[] = "; the bulletins and the log are as they were";

struct BadNight {
  int status = 0;
  std::string line;      // without "kestiv-nightly: " and " in DIR"
  bool goes_on = false;  // said, and the night goes on
};

const char* kind_words(FileKind kind) {
  switch (kind) {
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kLink:
      return "a symbolic link";
    case FileKind::kPipe:
      return "a named pipe";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kDevice:
      return "a device";
    default:
      return "no plain file";
  }
}

// What the night says when a file it or kestiv reads is something else than
// a plain file (a missing one kestiv reports itself); empty when all are. A
// bulletin replaced whole (--fresh) may be anything but a directory.
std::string refusal_of_unreadable(NightSystem& system, const NightOptions& options) {
  std::vector<const char*> read = {kConfiguration, kActivityLog};
  if (options.keep_logs >= 0) read.insert(read.end(), {kCountedLog, kStateFile});
  for (const char* bulletin : kBulletins) {
    if (!options.fresh || system.kind(bulletin) == FileKind::kDirectory) read.push_back(bulletin);
  }
  for (const char* name : read) {
    FileKind kind = system.kind(name);
    if (kind == FileKind::kMissing || kind == FileKind::kPlain) continue;
    return std::string(name) + " is " + kind_words(kind) + ", not a plain file" + kUnchanged;
  }
  return "";
}

// A night that was cut off: finished when it had committed, else dropped.
BadNight recover(NightSystem& system) {
  if (system.kind(kStagingDirectory) == FileKind::kMissing) return {};
  std::string why;
  BadNight left_out;
  if (auto record = read_commit(system)) {
    HeldBulletins held;
    Finish finish = finish_commit(system, *record, held);
    if (!finish.installed) {
      return {1, "the last night's bulletins could not be put in place yet (" + finish.what +
                     "); the next night tries again"};
    }
    if (!finish.done) {
      return {1, "the last night could not be finished (" + finish.what +
                     "); the next night tries again"};
    }
    if (!finish.recorded) {
      left_out = {1,
                  "the last night's line could not be added to " + std::string(kNightlyLog) +
                      " again (" + finish.unrecorded_why + ") and is left out",
                  true};
    }
  }
  if (!system.remove_tree(kStagingDirectory, &why)) {
    return {1, std::string("the staging directory ") + kStagingDirectory +
                   " of the last night could not be removed: " + why};
  }
  return left_out;
}

// The state of the logs: what the last good night recorded. A board without
// one, whose log a night of an earlier kind left moved aside, has that log
// counted from its start.
bool read_state(NightSystem& system, NightState& state, std::string* what) {
  if (system.kind(kStateFile) == FileKind::kMissing) {
    FileId id;
    std::uint64_t size = 0;
    if (system.identify(kCountedLog, id, size)) state.logs.push_back({kCountedLog, id, 0, 0});
    return true;
  }
  std::string text, why;
  if (!read_whole_file(system, kStateFile, text, &why)) {
    *what = std::string(kStateFile) + " could not be read: " + why + kUnchanged;
    return false;
  }
  auto parsed = parse_state(text);
  if (!parsed) {
    *what = std::string(kStateFile) +
            " is damaged, so what is counted already is not known; the bulletins and the "
            "log are as they were";
    return false;
  }
  state = *parsed;
  return true;
}

// The staging directory with what the run reads. With --rotate, the tails to
// count are staged and held in `tails`.
bool prepare_staging(NightSystem& system, const NightOptions& options, const NightState& state,
                     const HeldBulletins& held, std::vector<LogTail>& tails, std::string* what) {
  std::string why;
  if (!system.make_directory(kStagingDirectory, &why)) {
    *what =
        std::string("the staging directory ") + kStagingDirectory + " could not be made: " + why;
    return false;
  }
  std::vector<const char*> linked = {kConfiguration};
  if (options.keep_logs < 0) linked.push_back(kActivityLog);
  // A name that is missing here is missing for the run too: kestiv reports
  // it as it would in the board.
  for (const char* name : linked) {
    if (system.kind(name) == FileKind::kMissing) continue;
    if (!system.link_or_copy(name, staged(name), &why)) {
      *what = std::string(name) + " could not be put in " + kStagingDirectory + ": " + why;
      return false;
    }
  }
  if (options.keep_logs >= 0) {
    int log = -1;
    if (!system.create(staged(kActivityLog), log, &why)) {
      *what =
          std::string("the log to count could not be made in ") + kStagingDirectory + ": " + why;
      return false;
    }
    bool counted = count_tails(system, state, log, tails, what);
    system.close(log);
    if (!counted) return false;
  }
  if (options.fresh) return true;
  for (int i = 0; i < kBulletinCount; ++i) {
    if (held.handle[i] < 0) continue;
    int copy = -1;
    std::uint64_t size = system.size(held.handle[i]);
    bool copied = system.create(staged(kBulletins[i]), copy, &why) &&
                  system.copy(held.handle[i], 0, size, copy, &why);
    if (copy >= 0) system.close(copy);
    if (!copied) {
      *what = std::string(kBulletins[i]) + " could not be copied into " + kStagingDirectory + ": " +
              why;
      return false;
    }
  }
  return true;
}

// What went wrong with the run, if anything.
BadNight judge_run(const ProgramRun& run, const NightOptions& options) {
  if (!run.started) {
    return {kNotStartedStatus,
            "kestiv (" + run.path + ") could not be started: " + run.start_error};
  }
  if (run.timed_out) {
    return {kTimedOutStatus, "kestiv was still running after " +
                                 std::to_string(options.timeout_seconds) +
                                 " seconds and was ended" + kUnchanged};
  }
  if (run.status != 0) return {run.status, ""};
  return {};
}

// The good night's line in the history, with the figures the new plain
// bulletin shows at its end. False when that bulletin cannot be read.
bool good_night_line(NightSystem& system, std::string& line, std::string* why) {
  // The last bulletin's 24 lines, with room to spare.
  constexpr std::uint64_t kBulletinTail = 8192;
  int handle = -1;
  std::string tail;
  if (!system.open(staged(kBulletins[0]), false, handle, why)) return false;
  std::uint64_t size = system.size(handle);
  std::uint64_t from = size > kBulletinTail ? size - kBulletinTail : 0;
  bool read = system.read(handle, from, size - from, tail, why);
  system.close(handle);
  if (!read) return false;
  std::string date_time = system.local_date_time();
  auto figures = read_last_figures(tail);
  line = figures
             ? history_line(date_time, 0, &*figures, "")
             : history_line(date_time, 0, nullptr,
                            std::string(kBulletins[0]) + " does not end with tonight's figures");
  return true;
}

// The record of a good run: both bulletins, and with --rotate the logs.
bool make_record(NightSystem& system, const NightOptions& options, const HeldBulletins& held,
                 const std::vector<LogTail>& tails, CommitRecord& record, std::string* what) {
  for (int i = 0; i < kBulletinCount; ++i) {
    FileId id;
    std::uint64_t size = 0;
    if (!system.identify(staged(kBulletins[i]), id, size)) {
      *what = std::string("kestiv left no ") + kBulletins[i] + kUnchanged;
      return false;
    }
    std::string why;
    // A new bulletin may be read as the old one was (by the board's program
    // under another user of its group, say).
    if (held.handle[i] >= 0 && !system.give_mode(held.handle[i], staged(kBulletins[i]), &why)) {
      *what = std::string("the new ") + kBulletins[i] +
              " could not be given the old one's permissions: " + why;
      return false;
    }
    record.steps.push_back({CommitStep::Kind::kInstall, kBulletins[i], "", id});
  }
  std::string why;
  record.history_made_from = history_identity(system);
  if (!good_night_line(system, record.history_line, &why)) {
    *what = std::string("tonight's figures could not be read from the new ") + kBulletins[0] +
            ": " + why + kUnchanged;
    return false;
  }
  if (options.keep_logs >= 0) plan_rotation(system, options.keep_logs, tails, record);
  return true;
}

// The night until its commit: nothing in the board changes before it.
BadNight prepare_and_run(NightSystem& system, const NightOptions& options,
                         const std::string& program, HeldBulletins& held,
                         std::vector<LogTail>& tails, CommitRecord& record, std::string& output) {
  Deadline deadline = Deadline::after(std::chrono::seconds(options.timeout_seconds));
  if (std::string refusal = refusal_of_unreadable(system, options); !refusal.empty()) {
    return {1, refusal};
  }
  NightState state;
  std::string what;
  if (options.keep_logs >= 0 && !read_state(system, state, &what)) return {1, what};
  int status = 0;
  if (!hold_bulletins(system, held, &what, &status)) return {status, what + kUnchanged};
  if (!prepare_staging(system, options, state, held, tails, &what)) return {1, what};
  ProgramRun run = system.run(program, kStagingDirectory, deadline.left_ms());
  output = run.output;
  if (BadNight bad = judge_run(run, options); bad.status != 0) return bad;
  if (!make_record(system, options, held, tails, record, &what)) return {1, what};
  if (!write_commit(system, record, &what)) return {1, what};
  return {};
}

// A bad night's line: on standard output, for the job's mail, and in the
// board's history.
int say_line(NightSystem& system, const std::string& line, int status) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::string ignored;
  add_to_history(system, history_line(system.local_date_time(), status, nullptr, line), &ignored);
  return status;
}

int say(NightSystem& system, const BadNight& bad) {
  return say_line(system, "kestiv-nightly: " + bad.line + " in " + system.board_name(), bad.status);
}

// Tonight, once what a last night left is dealt with.
int tonight(NightSystem& system, const NightOptions& options, const std::string& program) {
  HeldBulletins held;
  std::vector<LogTail> tails;
  CommitRecord record;
  std::string output;
  BadNight bad = prepare_and_run(system, options, program, held, tails, record, output);
  std::string ignored;
  if (bad.status != 0) {
    release_bulletins(system, held);
    close_tails(system, tails);
    system.remove_tree(kStagingDirectory, &ignored);
    if (!bad.line.empty()) return say(system, bad);
    // kestiv's own failure line, or its status where it wrote none.
    std::string line = last_failure_line(output);
    if (!line.empty()) return say_line(system, line, bad.status);
    return say(system, {bad.status, "kestiv ended with status " + std::to_string(bad.status)});
  }
  Finish finish = finish_commit(system, record, held);
  close_tails(system, tails);
  if (!finish.installed) {
    return say(system, {1, finish.what + "; the board shows the old bulletins, and the next "
                                         "night puts the new ones in place"});
  }
  if (!finish.done) return say(system, {1, finish.what + "; the next night finishes this one"});
  // The record stays for the next night, which adds the line.
  if (!finish.recorded) {
    if (!finish.logs_moved) say(system, {1, finish.what});
    return say(system, {1, "the night's line could not be added to " + std::string(kNightlyLog) +
                               ": " + finish.unrecorded_why + "; the next night tries again"});
  }
  system.remove_tree(kStagingDirectory, &ignored);
  if (!finish.logs_moved) return say(system, {1, finish.what});
  return 0;
}

}  // namespace

int run_night(NightSystem& system, const NightOptions& options, const std::string& program) {
  BadNight left = recover(system);
  if (left.status != 0) {
    say(system, left);
    if (!left.goes_on) return left.status;
  }
  int status = tonight(system, options, program);
  return status != 0 ? status : left.status;
}
