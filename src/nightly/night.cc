#include "nightly/night.h"

#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "host/nightly_system.h"
#include "nightly/deadline.h"
#include "nightly/failure_line.h"
#include "nightly/log_rotation.h"

const char kStagingDirectory[] = "KESTIV-NIGHTLY.TMP";
const char kNightlyLog[] = "KESTIV-NIGHTLY.LOG";

namespace {

const char kConfiguration[] = "KESTIV.CFG";
constexpr int kBulletinCount = 2;
const char* const kBulletins[kBulletinCount] = {"KESTIV.BBS", "KESTIV.SCR"};
constexpr int kTimedOutStatus = 124;  // as timeout(1) gives
constexpr int kNotStartedStatus = 127;
constexpr int kLockedStatus = 70;  // what a run of kestiv meets at a lock: "Permission denied"
// Runs again when a late writer reached the counted log while it was read.
constexpr int kRunAttempts = 3;
const char kUnchanged[] = "; the bulletins and the log are as they were";

std::string staged(const std::string& name) {
  return std::string(kStagingDirectory) + "/" + name;
}

// A bad night's line: on standard output, and where nobody mails a job's
// output, in the board's own log of bad nights too.
int say_bad_night(const std::string& line, int status) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::string ignored;
  if (kNightlyLogInBoard) {
    append_to_file(kNightlyLog, local_date_time() + "  " + line + "\r\n", &ignored);
  }
  return status;
}

std::string wrapper_line(const std::string& what) {
  return "kestiv-nightly: " + what + " in " + current_directory();
}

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

// What the night says when a file kestiv reads is something else than a
// plain file (a missing one kestiv reports itself); empty when all are.
std::string refusal_of_unreadable(const NightOptions& options) {
  std::vector<const char*> read = {kConfiguration, kActivityLog};
  if (!options.fresh) read.insert(read.end(), std::begin(kBulletins), std::end(kBulletins));
  for (const char* name : read) {
    FileKind kind = file_kind(name);
    if (kind == FileKind::kMissing || kind == FileKind::kPlain) continue;
    return std::string(name) + " is " + kind_words(kind) + ", not a plain file" + kUnchanged;
  }
  return "";
}

struct BadNight {
  int status = 0;
  std::string line;
};

// Holds each bulletin that stands as a plain file under the lock kestiv
// takes, from before it is read until it is replaced.
BadNight hold_bulletins(HeldFile (&held)[kBulletinCount]) {
  for (int i = 0; i < kBulletinCount; ++i) {
    if (file_kind(kBulletins[i]) != FileKind::kPlain) continue;
    std::string why;
    bool locked = false;
    if (held[i].open(kBulletins[i], true, &why, &locked)) continue;
    if (locked) {
      return {kLockedStatus,
              std::string(kBulletins[i]) + " is locked by a run of kestiv at work" + kUnchanged};
    }
    return {1, std::string(kBulletins[i]) + " could not be opened: " + why + kUnchanged};
  }
  return {};
}

bool prepare_staging(const NightOptions& options, const std::string& counted_log,
                     const HeldFile (&held)[kBulletinCount], std::string* what) {
  std::string why;
  if (!remove_tree(kStagingDirectory, &why) || !make_directory(kStagingDirectory, &why)) {
    *what =
        std::string("the staging directory ") + kStagingDirectory + " could not be made: " + why;
    return false;
  }
  // A name that is missing here is missing for the run too: kestiv reports
  // it as it would in the board.
  const std::pair<std::string, const char*> inputs[] = {{kConfiguration, kConfiguration},
                                                        {counted_log, kActivityLog}};
  for (const auto& [name, as] : inputs) {
    if (file_kind(name) == FileKind::kMissing) continue;
    if (!link_or_copy(name, staged(as), &why)) {
      *what = name + " could not be put in " + kStagingDirectory + ": " + why;
      return false;
    }
  }
  if (options.fresh) return true;
  for (int i = 0; i < kBulletinCount; ++i) {
    if (held[i].is_open() && !held[i].copy_to(staged(kBulletins[i]), &why)) {
      *what = std::string(kBulletins[i]) + " could not be copied into " + kStagingDirectory + ": " +
              why;
      return false;
    }
  }
  return true;
}

struct NightRun {
  std::string staging_failure;  // what went wrong before the run, if anything
  bool log_kept_growing = false;
  ProgramRun run;
};

// Runs kestiv over the counted log until no line reached that log during the
// run, so that what was counted is exactly what the log held.
NightRun run_kestiv(const NightOptions& options, const std::string& program,
                    const std::string& counted_log, const HeldFile (&held)[kBulletinCount],
                    const Deadline& deadline) {
  NightRun night;
  for (int attempt = 1; attempt <= kRunAttempts; ++attempt) {
    if (!prepare_staging(options, counted_log, held, &night.staging_failure)) return night;
    auto before = file_size(counted_log);
    night.run = run_program(program, kStagingDirectory, deadline.left_ms());
    const ProgramRun& run = night.run;
    bool moved_log = options.keep_logs >= 0;
    if (!moved_log || !run.started || run.timed_out || run.status != 0) return night;
    if (file_size(counted_log) == before) return night;
    wait_until_quiet(counted_log, deadline);
  }
  night.log_kept_growing = true;
  return night;
}

bool install_bulletins(HeldFile (&held)[kBulletinCount], std::string* what) {
  std::string why;
  for (int i = 0; i < kBulletinCount; ++i) {
    const char* bulletin = kBulletins[i];
    // A new bulletin may be read as the old one was (by the board's program
    // under another user of its group, say).
    if (held[i].is_open() && !held[i].give_mode_to(staged(bulletin), &why)) {
      *what = std::string("the new ") + bulletin +
              " could not be given the old one's permissions: " + why;
      return false;
    }
    // Where a file held open cannot be renamed over, the lock ends just
    // before the rename.
    if (!kRenameReplacesOpenFiles) held[i].close();
    if (!rename_name(staged(bulletin), bulletin, true, &why)) {
      *what = std::string("the new ") + bulletin + " could not replace the old one: " + why;
      return false;
    }
    held[i].close();
  }
  return true;
}

}  // namespace

int run_night(const NightOptions& options, const std::string& program) {
  Deadline deadline = Deadline::after(std::chrono::seconds(options.timeout_seconds));
  bool rotating = options.keep_logs >= 0;
  std::string why;
  if (log_is_aside() && !put_log_back(&why)) {
    return say_bad_night(
        wrapper_line("the log of a night that ended early could not be put back: " + why), 1);
  }
  if (std::string refusal = refusal_of_unreadable(options); !refusal.empty()) {
    return say_bad_night(wrapper_line(refusal), 1);
  }
  HeldFile held[kBulletinCount];
  if (BadNight bad = hold_bulletins(held); bad.status != 0) {
    return say_bad_night(wrapper_line(bad.line), bad.status);
  }
  if (rotating && !move_log_aside(deadline, &why)) {
    return say_bad_night(wrapper_line("ACTIVITY.LOG could not be moved aside: " + why), 1);
  }
  std::string counted_log = rotating ? kCountedLog : kActivityLog;
  NightRun night = run_kestiv(options, program, counted_log, held, deadline);
  const ProgramRun& run = night.run;

  std::string line;
  int status = 0;
  if (!night.staging_failure.empty()) {
    line = wrapper_line(night.staging_failure);
    status = 1;
  } else if (!run.started) {
    line = wrapper_line("kestiv (" + run.path + ") could not be started: " + run.start_error);
    status = kNotStartedStatus;
  } else if (run.timed_out) {
    line =
        wrapper_line("kestiv was still running after " + std::to_string(options.timeout_seconds) +
                     " seconds and was ended" + kUnchanged);
    status = kTimedOutStatus;
  } else if (night.log_kept_growing) {
    line = wrapper_line("the moved log kept growing while it was counted; it was put back");
    status = 1;
  } else if (run.status != 0) {
    line = failure_line(run.output);
    if (line.empty()) {
      line = wrapper_line("kestiv ended with status " + std::to_string(run.status));
    }
    status = run.status;
  } else if (std::string what; !install_bulletins(held, &what)) {
    line = wrapper_line(what);
    status = 1;
  }

  if (status == 0 && rotating && !keep_counted_log(options.keep_logs, &why)) {
    line = wrapper_line("the old logs could not all be moved up: " + why);
    status = 1;
  }
  if (status != 0 && rotating && log_is_aside() && !put_log_back(&why)) {
    say_bad_night(line, status);
    line = wrapper_line(std::string("the counted log stays as ") + kCountedLog + " (" + why +
                        "); the next night puts it back");
  }
  remove_tree(kStagingDirectory, &why);
  return status == 0 ? 0 : say_bad_night(line, status);
}
