#include "nightly/night.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "history/figure_count.h"
#include "history/history_lines.h"
#include "history/node_calls.h"
#include "night_system/end_signals.h"
#include "nightly/board_files.h"
#include "nightly/commit.h"
#include "nightly/deadline.h"
#include "nightly/failure_line.h"
#include "nightly/file_steps.h"
#include "nightly/log_count.h"
#include "nightly/log_rotation.h"
#include "nightly/night_history.h"
#include "nightly/trend_files.h"
#include "nightly/whole_files.h"

namespace {

constexpr int kTimedOutStatus = 124;  // as timeout(1) gives
constexpr int kNotStartedStatus = 127;
const char kUnchanged[] = "; the bulletins and the log are as they were";
// What the history's line of a --fresh night that counted nothing says.
const char kNoNewLine[] =
    "no new log line since the last good night; the bulletins are as they were";
// The history's steps may take as long past the night's time as a run that
// is ended is given to end: a night that used its time to the end still
// puts its line in.
constexpr auto kHistoryGrace = std::chrono::seconds(5);

Deadline history_deadline(const Deadline& night) {
  return {night.at + kHistoryGrace};
}

struct BadNight {
  int status = 0;
  std::string line;       // without "kestiv-nightly: " and " in DIR"
  bool goes_on = false;   // said, and the night goes on
  std::string note = "";  // for the good night's line in the history, unsaid
  bool finished = false;  // a committed night was finished
};

// A line of tonight's, dated now. A line is found in the history by what it
// holds: where the history holds the same line already (an earlier night
// within this second said the same), or cannot be asked, the line is dated
// the next second, later than every line before it, so that no two nights'
// lines are the same.
std::string new_line(NightSystem& system, int status, const BulletinFigures* figures,
                     std::string_view said) {
  std::string now = system.local_date_time();
  std::string line = history_line(now, status, figures, said);
  bool held = true;
  std::string ignored;
  if (holds_line(system, line, held, &ignored) && !held) return line;
  std::string later = system.local_date_time();
  for (int waits = 0; later == now && waits < 40; ++waits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    later = system.local_date_time();
  }
  return history_line(later, status, figures, said);
}

// A night's line and the lines said before it, each once and in order: in
// the history, else waiting for it (nightly/night_history.h). The reason it
// is not in the history, empty where it is; `kept` false where it could
// not wait either.
std::string put_line(NightSystem& system, const Deadline& deadline, const std::string& line,
                     const std::optional<std::uint64_t>& from, bool& kept) {
  std::string why;
  kept = true;
  if (put_in_history(system, {line}, from, history_deadline(deadline), &why)) return "";
  std::string wait_why;
  kept = keep_waiting(system, {line}, &wait_why);
  if (!kept) why += "; nor could it wait for it (" + wait_why + ")";
  return why;
}

// A committed night's line: in the history, or waiting for it, so that its
// record may go. False, with the night's line, where it could do neither;
// `waits` says why it waits, where it does.
bool put_night_line(NightSystem& system, const Deadline& deadline, const CommitRecord& record,
                    std::string& waits, std::string* what) {
  bool kept = false;
  waits = put_line(system, deadline, record.history_line, record.history_size, kept);
  if (kept) return true;
  *what = "the night's line could not be put in " + std::string(kNightlyLog) + ": " + waits;
  return false;
}

std::string waiting_words(const std::string& why) {
  return std::string("the night's line waits for ") + kNightlyLog + ": " + why +
         "; it goes in, with every line that waits, once the history takes it";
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
      return "a file of another kind";
  }
}

// Where the logs are: each node's directory, or the board's own ("").
std::vector<std::string> log_directories(const NightOptions& options) {
  if (options.nodes.empty()) return {""};
  return options.nodes;
}

// Holds each node's directory, in order; false, with the night's line,
// where one cannot be used.
bool hold_nodes(NightSystem& system, const std::vector<std::string>& nodes, std::string* what) {
  for (const std::string& node : nodes) {
    std::string why;
    if (system.hold_node(node, &why)) continue;
    *what = "the node " + node + " " + why + "; the bulletins and the logs are as they were";
    return false;
  }
  return true;
}

// What the night says when a file it or kestiv reads is something else than
// a plain file (a missing one kestiv reports itself), or cannot be looked
// at; empty when all are plain files. A bulletin replaced whole (--fresh)
// may be anything but a directory.
std::string refusal_of_unreadable(NightSystem& system, const NightOptions& options) {
  std::vector<std::string> read = {kConfiguration};
  if (options.keep_logs >= 0) read.push_back(kStateFile);
  for (const std::string& node : log_directories(options)) {
    read.push_back(in_node(node, kActivityLog));
    if (options.keep_logs >= 0) read.push_back(in_node(node, kCountedLog));
  }
  read.insert(read.end(), std::begin(kBulletins), std::end(kBulletins));
  for (const std::string& name : read) {
    FileStatus status;
    std::string what;
    if (!look_at(system, name, status, &what)) return what + kUnchanged;
    bool bulletin = name == kBulletins[0] || name == kBulletins[1];
    if (bulletin && options.fresh && status.kind != FileKind::kDirectory) continue;
    if (status.kind == FileKind::kMissing || status.kind == FileKind::kPlain) continue;
    return name + " is " + kind_words(status.kind) + ", not a plain file" + kUnchanged;
  }
  return "";
}

// A bad night's line: in the board's history (or waiting for it), then on
// standard output, for the job's mail. Output that cannot be written (its
// reader gone) is no failure of the night's: the line is kept.
int say_line(NightSystem& system, const Deadline& deadline, const std::string& line, int status) {
  bool kept = false;
  put_line(system, deadline, new_line(system, status, nullptr, line), std::nullopt, kept);
  std::printf("%s\n", printable(line).c_str());
  std::fflush(stdout);
  return status;
}

int say(NightSystem& system, const Deadline& deadline, const BadNight& bad) {
  return say_line(system, deadline, "kestiv-nightly: " + bad.line + " in " + system.board_name(),
                  bad.status);
}

// A night that was cut off: finished when it had committed, else dropped.
// Nothing is dropped that may hold a committed record: where the record
// cannot be read, or its night cannot be finished yet, everything stays for
// the next night and this one stops.
BadNight recover(NightSystem& system, const Deadline& deadline) {
  FileStatus staging;
  std::string what;
  if (!look_at(system, kStagingDirectory, staging, &what)) {
    return {1, what + "; what the last night left stays for the next night"};
  }
  if (staging.kind == FileKind::kMissing) return {};
  CommitRecord record;
  // Good or not, the night after one that was cut off says so in its line.
  BadNight said{0, "", false, "the last night left its work unfinished; it is dropped"};
  switch (read_commit(system, record, &what)) {
    case LeftRecord::kNone:
      break;
    case LeftRecord::kUnknown:
      return {1, what + "; it stays for the next night"};
    case LeftRecord::kDamaged:
      return {1, what + "; it stays until a sysop has looked at " + kStagingDirectory};
    case LeftRecord::kWhole: {
      // The nodes the record names, whatever tonight's: a node gone since
      // holds no file a step could find.
      for (const std::string& node : record.nodes) {
        FileStatus there;
        if (!look_at(system, node, there, &what))
          return {1, what + "; it stays for the next night"};
        std::string why;
        if (there.kind != FileKind::kMissing && !system.hold_node(node, &why)) {
          return {1, "the last night's node " + node + " " + why + "; it stays for the next night"};
        }
      }
      HeldBulletins held;
      Finish finish = finish_commit(system, record, held);
      if (finish.dropped) {
        said = {1,
                "the last night could not be finished (" + finish.what +
                    "), so it is dropped, and its lines are counted again tonight",
                true};
        break;
      }
      if (finish.split) {
        return {1, "the last night's bulletins could not be put in place (" + finish.what +
                       "); the next night tries again"};
      }
      if (!finish.installed) {
        return {1, "the last night's bulletins could not be put in place yet (" + finish.what +
                       "); the board shows the old bulletins, and the next night tries again"};
      }
      if (!finish.done) {
        return {1, "the last night could not be finished (" + finish.what +
                       "); the next night tries again"};
      }
      said.note = "the last night was not finished; it is now";
      said.finished = true;
      if (!finish.logs_moved) said = {1, "the last night: " + finish.what, true, said.note, true};
      std::string waits;
      if (!put_night_line(system, deadline, record, waits, &what)) {
        return {1, "the last night: " + what + "; the next night tries again"};
      }
      if (!waits.empty()) {
        if (said.status != 0) say(system, deadline, said);
        said = {1, "the last night: " + waiting_words(waits), true, said.note, true};
      }
      break;
    }
  }
  std::string why;
  if (!system.remove_tree(kStagingDirectory, &why)) {
    return {1, std::string("the staging directory ") + kStagingDirectory +
                   " of the last night could not be removed: " + why};
  }
  return said;
}

// The state of the logs: what the last good night recorded. A board without
// one, whose log a night of an earlier kind left moved aside, has that log
// counted from its start.
bool read_state(NightSystem& system, NightState& state, std::string* what) {
  FileStatus status;
  if (!look_at(system, kStateFile, status, what)) {
    *what += kUnchanged;
    return false;
  }
  if (status.kind == FileKind::kMissing) {
    FileStatus counted;
    if (!look_at(system, kCountedLog, counted, what)) {
      *what += kUnchanged;
      return false;
    }
    if (counted.kind == FileKind::kPlain)
      state.logs.push_back({kCountedLog, counted.id, 0, 0, std::nullopt});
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

// Every node's tails, node by node, into the one staged log, and each
// node's calls but the last's, which are the run's Total Calls less the
// others' (good_night_line): a board of one node costs what a board of one
// log does. A node's part whose last line has no end is ended, so that the
// next node's first line does not run on in it.
bool count_nodes(NightSystem& system, const NightOptions& options, const NightState& state, int log,
                 const Deadline& deadline, std::vector<LogTail>& tails,
                 std::vector<NodeCalls>& node_calls, std::string* what, bool* timed_out) {
  for (const std::string& node : options.nodes) {
    bool last = node == options.nodes.back();
    CallLines calls;
    if (!count_tails(system, state, node, log, deadline, tails, what, timed_out,
                     last ? nullptr : &calls)) {
      return false;
    }
    std::string why;
    if (calls.line_open() && !system.write(log, "\r\n", &why)) {
      *what =
          "the log to count could not be written in " + std::string(kStagingDirectory) + ": " + why;
      return false;
    }
    node_calls.push_back({node, calls.calls()});
  }
  return true;
}

// The staging directory with what the run reads. With --rotate, the tails to
// count are staged and held in `tails`.
bool prepare_staging(NightSystem& system, const NightOptions& options, const NightState& state,
                     const HeldBulletins& held, const Deadline& deadline,
                     std::vector<LogTail>& tails, std::vector<NodeCalls>& node_calls,
                     std::string* what, bool* timed_out) {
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
    FileStatus status;
    if (!look_at(system, name, status, what)) return false;
    if (status.kind == FileKind::kMissing) continue;
    if (!link_or_copy(system, name, staged(name), &why)) {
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
    bool counted = options.nodes.empty()
                       ? count_tails(system, state, "", log, deadline, tails, what, timed_out)
                       : count_nodes(system, options, state, log, deadline, tails, node_calls, what,
                                     timed_out);
    if (!system.close(log, counted ? &why : nullptr) && counted) {
      *what =
          "the log to count could not be written in " + std::string(kStagingDirectory) + ": " + why;
      return false;
    }
    if (!counted) return false;
  }
  if (options.fresh) return true;
  for (int i = 0; i < kBulletinCount; ++i) {
    if (held.handle[i] < 0) continue;
    int copy = -1;
    std::uint64_t size = 0;
    bool copied = system.size(held.handle[i], size, &why) &&
                  system.create(staged(kBulletins[i]), copy, &why) &&
                  system.copy(held.handle[i], 0, size, copy, &why);
    if (copy >= 0) copied = system.close(copy, copied ? &why : nullptr) && copied;
    if (!copied) {
      *what = std::string(kBulletins[i]) + " could not be copied into " + kStagingDirectory + ": " +
              why;
      return false;
    }
  }
  return true;
}

// A KESTIV.CFG whose lines end with line feeds alone gives kestiv a board
// name that runs on into its next line: refused, as such a log is.
bool check_configuration(NightSystem& system, std::string* what) {
  // Far more than the longest first line kestiv takes.
  constexpr std::uint64_t kFirstLine = 4096;
  FileStatus status;
  if (!look_at(system, kConfiguration, status, what)) {
    *what += kUnchanged;
    return false;
  }
  if (status.kind != FileKind::kPlain) return true;
  int handle = -1;
  std::string text, why;
  bool read = system.open(kConfiguration, false, handle, &why) &&
              system.read(handle, 0, kFirstLine, text, &why);
  close_reader(system, handle);
  if (!read) {
    *what = std::string(kConfiguration) + " could not be read: " + why + kUnchanged;
    return false;
  }
  std::string_view first = std::string_view(text).substr(0, text.find_first_of("\r\x1a"));
  if (first.find('\n') == std::string_view::npos) return true;
  *what = std::string(kConfiguration) + " has line feeds without carriage returns, and kestiv " +
          "would read the board's name on into its next line; convert it first (" +
          line_end_conversion(kConfiguration) + ")" + kUnchanged;
  return false;
}

// With --rotate the run always has a log to count: a board whose log is
// missing would be a good night of zeros every night, whatever older logs
// are still followed for late lines. It is a bad one instead.
bool check_log_there(NightSystem& system, const std::string& node, std::string* what) {
  FileStatus log, other_case;
  const std::string name = in_node(node, kActivityLog);
  if (!look_at(system, name, log, what)) {
    *what += kUnchanged;
    return false;
  }
  if (log.kind != FileKind::kMissing) return true;
  std::string ignored;
  bool lower = system.file_status(in_node(node, "activity.log"), other_case, &ignored) &&
               other_case.kind != FileKind::kMissing;
  *what = name + " is missing" +
          (lower ? " (activity.log stands there: kestiv reads ACTIVITY.LOG only)" : "") +
          "; the bulletins are as they were";
  return false;
}

// A night whose --timeout is over before its run could end.
BadNight timed_out_night(const NightOptions& options) {
  int seconds = options.timeout_seconds;
  return {kTimedOutStatus, "the night was still at work after " + std::to_string(seconds) +
                               (seconds == 1 ? " second" : " seconds") + " and was ended" +
                               kUnchanged};
}

// A night asked to end (SIGTERM, say): it stops at its step, what it did
// is left for the next night as after any cut, and it ends with 128 + N.
BadNight ended_by(int signal, const std::string& what_stays) {
  return {128 + signal, "ended by " + signal_name(signal) + "; " + what_stays};
}

// What went wrong with the run, if anything.
BadNight judge_run(const ProgramRun& run, const NightOptions& options,
                   const std::string& unchanged) {
  if (run.ended_by_signal != 0) return ended_by(run.ended_by_signal, unchanged);
  if (!run.started) {
    return {kNotStartedStatus, "kestiv (" + run.path +
                                   ") could not be started: " + run.start_error + "; " + unchanged};
  }
  if (run.timed_out) {
    int seconds = options.timeout_seconds;
    return {kTimedOutStatus, "kestiv was still running after " + std::to_string(seconds) +
                                 (seconds == 1 ? " second" : " seconds") + " and was ended" +
                                 kUnchanged};
  }
  if (!run.wait_error.empty()) {
    return {1,
            "the end of kestiv's run could not be learned (" + run.wait_error + ")" + kUnchanged};
  }
  // A run the system ended by a signal wrote no failure line: the signal
  // is named.
  if (run.status != 0 && run.signal != 0) {
    return {run.status, "kestiv was ended by " + signal_name(run.signal) + kUnchanged};
  }
  if (run.status != 0) return {run.status, ""};
  return {};
}

// What a night says, its parts that say anything joined by "; ".
std::string joined(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += "; ";
    text += part;
  }
  return text;
}

// The words of each node's calls, the last node's the run's Total Calls
// less the others' (count_nodes); none where the figures do not say them.
std::string node_words(std::vector<NodeCalls> nodes, const BulletinFigures& figures) {
  if (nodes.empty()) return "";
  std::optional<std::int64_t> total = read_figure(figures[0]);
  std::uint64_t others = 0;
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) others += nodes[i].calls;
  if (!total || *total < 0 || static_cast<std::uint64_t>(*total) < others) return "";
  nodes.back().calls = static_cast<std::uint64_t>(*total) - others;
  return node_calls_words(nodes);
}

// The good night's line in the history, with the figures the new plain
// bulletin shows at its end, and each node's calls. False when that
// bulletin cannot be read.
bool good_night_line(NightSystem& system, const std::string& note,
                     const std::vector<NodeCalls>& nodes, std::string& line, std::string* why) {
  // The last bulletin's 24 lines, with room to spare.
  constexpr std::uint64_t kBulletinTail = 8192;
  int handle = -1;
  std::string tail;
  if (!system.open(staged(kBulletins[0]), false, handle, why)) return false;
  std::uint64_t size = 0;
  bool read = system.size(handle, size, why);
  std::uint64_t from = size > kBulletinTail ? size - kBulletinTail : 0;
  read = read && system.read(handle, from, size - from, tail, why);
  close_reader(system, handle);
  if (!read) return false;
  auto figures = read_last_figures(tail);
  std::string said = figures ? joined({node_words(nodes, *figures), note})
                             : std::string(kBulletins[0]) + " does not end with tonight's figures" +
                                   (note.empty() ? "" : "; " + note);
  line = new_line(system, 0, figures ? &*figures : nullptr, said);
  return true;
}

// The record of a good run: both bulletins, and with --rotate the logs.
bool make_record(NightSystem& system, const NightOptions& options, const HeldBulletins& held,
                 const std::vector<LogTail>& tails, const std::vector<NodeCalls>& nodes,
                 const std::string& note, CommitRecord& record, std::string* what) {
  for (int i = 0; i < kBulletinCount; ++i) {
    FileStatus bulletin;
    if (!look_at(system, staged(kBulletins[i]), bulletin, what)) {
      *what += kUnchanged;
      return false;
    }
    if (bulletin.kind != FileKind::kPlain) {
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
    record.steps.push_back({CommitStep::Kind::kInstall, kBulletins[i], "", bulletin.id});
  }
  std::string why;
  if (!history_size_for_record(system, record.history_size, &why)) {
    *what = std::string(kNightlyLog) + " could not be looked at: " + why + kUnchanged;
    return false;
  }
  if (!good_night_line(system, note, nodes, record.history_line, &why)) {
    *what = std::string("tonight's figures could not be read from the new ") + kBulletins[0] +
            ": " + why + kUnchanged;
    return false;
  }
  record.nodes = options.nodes;
  if (options.keep_logs < 0) return true;
  for (const std::string& node : log_directories(options)) {
    std::vector<LogTail> own;
    for (const LogTail& tail : tails) {
      if (node_of(tail.name) == node) own.push_back(tail);
    }
    if (!plan_rotation(system, options.keep_logs, node, own, record, what)) {
      *what += kUnchanged;
      return false;
    }
  }
  return true;
}

// Whether a --fresh night with --rotate keeps the board's bulletins: it
// gave kestiv no line to count (none since the last good night, or none
// before a byte 26), so its run's bulletin of nothing would replace the
// callers' for the rest of the day. Only a pair that stands: a board
// without one gets the new pair.
bool keeps_bulletins(const NightOptions& options, const HeldBulletins& held,
                     const std::vector<LogTail>& tails) {
  if (!options.fresh || options.keep_logs < 0) return false;
  for (int i = 0; i < kBulletinCount; ++i) {
    if (held.handle[i] < 0 || held.made[i]) return false;
  }
  for (const LogTail& tail : tails) {
    if (tail.staged > 0) return false;
  }
  return true;
}

// The night until its commit: nothing in the board changes before it.
BadNight prepare_and_run(NightSystem& system, const NightOptions& options,
                         const std::string& program, const Deadline& deadline,
                         const std::string& note, const std::string& unchanged, HeldBulletins& held,
                         std::vector<LogTail>& tails, CommitRecord& record, std::string& output) {
  std::string what;
  if (!hold_nodes(system, options.nodes, &what)) return {1, what};
  if (std::string refusal = refusal_of_unreadable(system, options); !refusal.empty()) {
    return {1, refusal};
  }
  if (!check_configuration(system, &what)) return {1, what};
  NightState state;
  if (options.keep_logs >= 0 && !read_state(system, state, &what)) return {1, what};
  int status = 0;
  if (!hold_bulletins(system, held, true, &what, &status)) return {status, what + kUnchanged};
  bool timed_out = false;
  std::vector<NodeCalls> node_calls;
  if (!prepare_staging(system, options, state, held, deadline, tails, node_calls, &what,
                       &timed_out)) {
    if (timed_out) return timed_out_night(options);
    return {1, what};
  }
  if (deadline.left_ms() == 0) return timed_out_night(options);
  for (const std::string& node : log_directories(options)) {
    if (options.keep_logs >= 0 && !check_log_there(system, node, &what)) return {1, what};
  }
  if (int signal = signal_received()) return ended_by(signal, unchanged);
  ProgramRun run = system.run(program, kStagingDirectory, deadline.left_ms());
  output = run.output;
  if (BadNight bad = judge_run(run, options, unchanged); bad.status != 0) return bad;
  bool keeps = keeps_bulletins(options, held, tails);
  std::string said = joined({keeps ? kNoNewLine : "", note});
  if (!make_record(system, options, held, tails, node_calls, said, record, &what)) return {1, what};
  if (keeps) {
    std::erase_if(record.steps,
                  [](const CommitStep& step) { return step.kind == CommitStep::Kind::kInstall; });
  }
  if (int signal = signal_received()) return ended_by(signal, unchanged);
  if (!write_commit(system, record, &what)) return {1, what};
  return {};
}

// Why the file a failure line names cannot be opened in the run's directory
// by the night, which runs as kestiv ran; empty where it can be, or where
// the line names no file.
std::string why_not_opened(NightSystem& system, const std::string& line) {
  const CallSiteRow* place = line.empty() ? nullptr : failure_place(line);
  if (!place || place->file == "-") return "";
  FileStatus status;
  std::string why;
  if (!system.file_status(staged(std::string(place->file)), status, &why)) return why;
  if (status.kind == FileKind::kMissing) return "it is missing";
  int handle = -1;
  if (!system.open(staged(std::string(place->file)), false, handle, &why)) return why;
  close_reader(system, handle);
  return "";
}

// What stands after a night whose commit is done: its line in the history
// or waiting, its record gone, then what is drawn from the history. Each
// line it has to say is said, in order; the status of the last, 0 for none.
int after_the_commit(NightSystem& system, const NightOptions& options, const Deadline& deadline,
                     const CommitRecord& record, const Finish& finish) {
  std::vector<BadNight> said;
  if (!finish.logs_moved) said.push_back({1, finish.what});
  std::string waits, what;
  bool kept = put_night_line(system, deadline, record, waits, &what);
  std::string why;
  if (!kept) {
    said.push_back({1, what + "; the next night finishes this one"});
  } else if (!system.remove_tree(kStagingDirectory, &why)) {
    said.push_back({1, std::string("the staging directory ") + kStagingDirectory +
                           " could not be removed: " + why + "; the next night finishes this one"});
  } else if (!signal_received()) {
    // What is drawn from the history waits with its line: it would be drawn
    // from a history that cannot be had as it is.
    if (!waits.empty()) {
      said.push_back(
          {1, waiting_words(waits) + (options.trend ? "; the trend bulletin waits with it" : "")});
    }
    // The night's own date: the same trend however late the line went in.
    if (options.trend && waits.empty() &&
        !write_trend_files(system, std::string_view(record.history_line).substr(0, 19),
                           history_deadline(deadline), &why)) {
      said.push_back(
          {1, "the trend bulletin could not be made: " + why + "; the next night draws it anew"});
    }
    if (waits.empty() && !trim_history(system, history_deadline(deadline), &why)) {
      said.push_back({1, std::string(kNightlyLog) + " could not be cut to its last " +
                             std::to_string(kHistoryNights) + " nights: " + why});
    }
  }
  // A request to end that came during the steps is honoured once they are
  // done, and says what stands; what is drawn from the history waits.
  if (int signal = signal_received()) {
    std::string stands =
        kept ? "tonight's night is done" : "tonight's night is done but for its line";
    if (kept && !waits.empty()) stands += ", and its line waits for " + std::string(kNightlyLog);
    if (options.trend) stands += "; the trend bulletin waits for the next night";
    said.push_back(ended_by(signal, stands));
  }
  int status = 0;
  for (const BadNight& bad : said) status = say(system, deadline, bad);
  return status;
}

// Tonight, once what a last night left is dealt with; `unchanged` says
// what stands where tonight changes nothing.
int tonight(NightSystem& system, const NightOptions& options, const std::string& program,
            const Deadline& deadline, const BadNight& left) {
  HeldBulletins held;
  std::vector<LogTail> tails;
  CommitRecord record;
  std::string output;
  std::string unchanged = left.finished ? "the last night is finished; tonight's changed nothing"
                                        : "the bulletins and the log are as they were";
  BadNight bad = prepare_and_run(system, options, program, deadline, left.note, unchanged, held,
                                 tails, record, output);
  std::string ignored;
  if (bad.status != 0) {
    release_bulletins(system, held, true);
    close_tails(system, tails);
    // Why kestiv failed where it names a file: asked in its directory
    // before that goes.
    std::string reason = why_not_opened(system, last_failure_line(output));
    system.remove_tree(kStagingDirectory, &ignored);
    if (!bad.line.empty()) return say(system, deadline, bad);
    // kestiv's own failure line, as it stands, with what the night knows
    // of it, or its status where it wrote none.
    std::string line = last_failure_line(output);
    if (!line.empty()) {
      std::string context = failure_context(line, reason);
      if (!context.empty()) line += " " + context;
      return say_line(system, deadline, line + " in " + system.board_name(), bad.status);
    }
    return say(system, deadline,
               {bad.status, "kestiv ended with status " + std::to_string(bad.status)});
  }
  // Committed: a request to end from now on is honoured once the steps
  // are done.
  Finish finish = finish_commit(system, record, held);
  close_tails(system, tails);
  if (finish.dropped) {
    // Nothing of tonight's was put in place or counted: as a bad night.
    system.remove_tree(kStagingDirectory, &ignored);
    return say(system, deadline,
               {1, finish.what + "; the board shows the old bulletins" + kUnchanged});
  }
  if (finish.split) {
    return say(system, deadline, {1, finish.what + "; the next night puts the new pair in place"});
  }
  if (!finish.installed) {
    return say(system, deadline,
               {1, finish.what + "; the board shows the old bulletins, and the next night puts "
                                 "the new ones in place"});
  }
  if (!finish.done) {
    return say(system, deadline, {1, finish.what + "; the next night finishes this one"});
  }
  return after_the_commit(system, options, deadline, record, finish);
}

}  // namespace

int run_night(NightSystem& system, const NightOptions& options, const std::string& program) {
  // --timeout is the whole night's: what the last night left counts too.
  Deadline deadline = Deadline::after(std::chrono::seconds(options.timeout_seconds));
  system.wait_no_later_than(deadline.at);
  BadNight left = recover(system, deadline);
  if (left.status != 0) {
    say(system, deadline, left);
    if (!left.goes_on) return left.status;
  }
  // A request to end that came while the last night was finished is
  // honoured now that it is.
  if (int signal = signal_received()) {
    return say(
        system, deadline,
        ended_by(signal, left.finished ? "the last night is finished; tonight's was not begun"
                                       : "the bulletins and the log are as they were"));
  }
  int status = tonight(system, options, program, deadline, left);
  return status != 0 ? status : left.status;
}
