#include "nightly/night.h"

#include <cstdio>

#include "host/nightly_system.h"
#include "nightly/failure_line.h"
#include "nightly/log_rotation.h"

const char kStagingDirectory[] = "KESTIV-NIGHTLY.TMP";
const char kNightlyLog[] = "KESTIV-NIGHTLY.LOG";

namespace {

const char kConfiguration[] = "KESTIV.CFG";
const char* const kBulletins[] = {"KESTIV.BBS", "KESTIV.SCR"};
constexpr int kTimedOutStatus = 124;  // as timeout(1) gives
constexpr int kNotStartedStatus = 127;
// Runs again when a late writer reached the counted log while it was read.
constexpr int kRunAttempts = 3;

std::string staged(const std::string& name) {
  return std::string(kStagingDirectory) + "/" + name;
}

// A bad night's line: on standard output, and where nobody mails a job's
// output, in the board's own log of bad nights too.
int say_bad_night(const std::string& line, int status) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (kNightlyLogInBoard) append_to_file(kNightlyLog, local_date_time() + "  " + line + "\r\n");
  return status;
}

std::string wrapper_line(const std::string& what) {
  return "kestiv-nightly: " + what + " in " + current_directory();
}

bool prepare_staging(const NightOptions& options, const std::string& counted_log) {
  if (!make_directory(kStagingDirectory)) return false;
  // A name that is missing here is missing for the run too: kestiv reports
  // it as it would in the board.
  if (name_exists(kConfiguration)) link_or_copy(kConfiguration, staged(kConfiguration));
  if (name_exists(counted_log)) link_or_copy(counted_log, staged(kActivityLog));
  if (options.fresh) return true;
  for (const char* bulletin : kBulletins) {
    if (name_exists(bulletin) && !copy_file(bulletin, staged(bulletin))) return false;
  }
  return true;
}

struct NightRun {
  bool staged = false;
  bool log_kept_growing = false;
  ProgramRun run;
};

// Runs kestiv over the counted log until no line reached that log during the
// run, so that what was counted is exactly what the log held.
NightRun run_kestiv(const NightOptions& options, const std::string& program,
                    const std::string& counted_log) {
  NightRun night;
  for (int attempt = 1; attempt <= kRunAttempts; ++attempt) {
    night.staged = remove_tree(kStagingDirectory) && prepare_staging(options, counted_log);
    if (!night.staged) return night;
    auto before = file_size(counted_log);
    night.run = run_program(program, kStagingDirectory, options.timeout_seconds);
    const ProgramRun& run = night.run;
    bool moved_log = options.keep_logs >= 0;
    if (!moved_log || !run.started || run.timed_out || run.status != 0) return night;
    if (file_size(counted_log) == before) return night;
    wait_until_quiet(counted_log);
  }
  night.log_kept_growing = true;
  return night;
}

bool install_bulletins() {
  for (const char* bulletin : kBulletins) {
    // A new bulletin may be read as the old one was (by the board's program
    // under another user of its group, say).
    copy_permissions(bulletin, staged(bulletin));
    if (!rename_name(staged(bulletin), bulletin)) return false;
  }
  return true;
}

}  // namespace

int run_night(const NightOptions& options, const std::string& program) {
  bool rotating = options.keep_logs >= 0;
  if (log_is_aside() && !put_log_back()) {
    return say_bad_night(wrapper_line("the log of a night that ended early could not be put back"),
                         1);
  }
  if (rotating && !move_log_aside()) {
    return say_bad_night(wrapper_line("ACTIVITY.LOG is no plain file or could not be moved aside"),
                         1);
  }
  std::string counted_log = rotating ? kCountedLog : kActivityLog;
  NightRun night = run_kestiv(options, program, counted_log);
  const ProgramRun& run = night.run;

  std::string line;
  int status = 0;
  if (!night.staged) {
    line = wrapper_line(std::string("the staging directory ") + kStagingDirectory +
                        " could not be made");
    status = 1;
  } else if (!run.started) {
    line = wrapper_line("kestiv (" + program + ") could not be started");
    status = kNotStartedStatus;
  } else if (run.timed_out) {
    line =
        wrapper_line("kestiv was still running after " + std::to_string(options.timeout_seconds) +
                     " seconds and was ended; the bulletins and the log are as they were");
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
  } else if (!install_bulletins()) {
    line = wrapper_line("the new bulletins could not replace the old ones");
    status = 1;
  }

  if (status == 0 && rotating && !keep_counted_log(options.keep_logs)) {
    line = wrapper_line("the old logs could not all be moved up");
    status = 1;
  }
  if (status != 0 && rotating && log_is_aside() && !put_log_back()) {
    say_bad_night(line, status);
    line = wrapper_line(std::string("the counted log stays as ") + kCountedLog +
                        "; the next night puts it back");
  }
  remove_tree(kStagingDirectory);
  return status == 0 ? 0 : say_bad_night(line, status);
}
