#pragma once

// The board in memory that the night's tests run on, as a board with its
// writers and kestiv, and the checks every sweep makes of what the nights
// left.

#include <optional>
#include <string>
#include <vector>

#include "history/trend_days.h"
#include "nightly/board_files.h"
#include "nightly/night.h"
#include "support/memory_night.h"

inline constexpr char kCall[] = "[18:05:36] - Lou Grant logged on at 9600 baud\r\n";

// The sweeps keep more logs than they make, so that every line stays.
inline constexpr int kSweepKeep = 8;

// Where a sweep's night starts: after a good night, on a board's first
// night, or on its first night with a history an earlier kind left.
enum class Start { kAfterAGoodNight, kFirstNight, kEarlierHistory };

// kestiv as the night sees it: it counts the calls in the staged log and
// appends one line of the count to each staged bulletin, and where `boxed`,
// a bulletin with the count as its Total Calls.
int count_calls(MemoryNight& board, bool boxed);

// The nodes of a board of three, for the sweeps that run on one.
inline const std::vector<std::string> kThreeNodes = {"node1", "node2", "node3"};

struct Board {
  MemoryNight system;
  int written = 0;  // call lines the board wrote
  bool boxed = false;
  // A board of several nodes: each a directory with its log, every night
  // given them all (--nodes), the calls written to each in turn.
  std::vector<std::string> nodes;
  int next_log = 0;

  explicit Board(int calls = 3, std::vector<std::string> node_names = {})
      : nodes(std::move(node_names)) {
    system.kestiv = [this](MemoryNight& m) { return count_calls(m, boxed); };
    system.put(kConfiguration, "Night Owl BBS\r\n");
    for (const std::string& node : nodes) system.put(node, "", FileKind::kDirectory);
    for (std::size_t i = 0; i < log_count(); ++i) system.put(log(i), "");
    for (const char* bulletin : kBulletins) system.put(bulletin, "calls 0\r\n");
    write_calls(calls);
  }

  // The board's logs: its own, or each node's.
  std::size_t log_count() const { return nodes.empty() ? 1 : nodes.size(); }
  std::string log(std::size_t i) const {
    return nodes.empty() ? kActivityLog : nodes[i % nodes.size()] + "/" + kActivityLog;
  }

  void write_calls(int calls) {
    for (int i = 0; i < calls; ++i) system.append_line(log(next_log++), kCall);
    written += calls;
  }

  // A night with --rotate 3, as cron starts it; its line goes to standard
  // output.
  int night() { return night(rotating(3)); }
  int night(NightOptions options) {
    std::fflush(stdout);
    if (options.nodes.empty()) options.nodes = nodes;
    return run_night(system, options, "kestiv");
  }

  // A night cut off at the first call logged as `call`, as a kill or a
  // power cut would, and the process started again; true when the night
  // came to that call.
  bool cut_off_at(const std::string& call) {
    system.before_call = [this, call](int number) {
      if (system.log.back() == call && !system.crash_at) system.crash_at = number;
    };
    bool cut = false;
    try {
      night();
    } catch (const MemoryNight::Crash&) {
      system.restart();
      cut = true;
    }
    system.before_call = nullptr;
    system.crash_at = 0;
    return cut;
  }

  static NightOptions rotating(int keep, bool trend = false) {
    NightOptions options;
    options.keep_logs = keep;
    options.trend = trend;
    return options;
  }
};

// The history's nights, each as its fields.
std::vector<std::vector<std::string>> history_nights(const MemoryNight& board);

// The calls the history's good nights counted, added up.
int calls_in_history(const MemoryNight& board);

// The calls the bulletin's nights counted, added up.
int counted_calls(const std::string& bulletin);

// Whether the name is one of a log's (ACTIVITY.LOG, ACTIVITY.LOG.N), the
// board's or a node's.
bool is_log_name(const std::string& name);

// Every call line that the board's logs hold, each once wherever it is (a
// file under two names once).
int calls_in_logs(const MemoryNight& board);

// The trend's days that the board's history gives for its last good night.
std::optional<TrendDays> days_of_the_history(const MemoryNight& board);
// The trend bulletin that the board's history gives for its last good night.
void expect_trend_agrees_with_the_history(const MemoryNight& board);

// After a bad night, nights as usual: every line is counted once, in both
// bulletins, and each good night once in the history.
void expect_nights_count_every_line_once(Board& board, int keep = 3, bool trend = false,
                                         int nights = 3);

// The board as a sweep's night finds it.
void start_board(Board& board, Start start);

// The calls a good night makes, for the sweeps.
int calls_of_a_night(bool windows, Start start = Start::kAfterAGoodNight,
                     const std::vector<std::string>& nodes = {});

// A night, its printed lines kept.
int night_said(Board& board, std::vector<std::string>& said,
               const NightOptions& options = Board::rotating(kSweepKeep, true));

// Every line the nights printed is in the history, once and in order: the
// history's lines of bad nights are the lines printed, but for at most one
// a night cut off put in before it could print it (`cut`), or, on a disk
// gone bad, those that could be neither put in nor wait (`lost`).
void expect_every_line_said_in_the_history(const MemoryNight& board,
                                           const std::vector<std::string>& said, bool cut,
                                           bool lost);
