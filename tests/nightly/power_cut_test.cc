// The night under power cuts: at every call of a night the power goes, and
// the board comes back with what was on the disk (support/memory_night.h:
// the strict and the ordered rule, and what else of what was not synced a
// cut may leave). Then nights as usual. Whatever the call, every line that
// came back is counted once, in both bulletins and in the history, and
// every line a night said is in the history once, in order (night.h, (12)).

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "nightly/night_board.h"

namespace {

using Durability = MemoryNight::Durability;
using Cut = MemoryNight::PowerCut;
using Bytes = MemoryNight::PowerCut::Bytes;

// Under the sanitizers, every night costs ten times as much: the sweeps take
// every second call, and the sweep of two cuts, whose points multiply, every
// third of each.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kStride = 2;
constexpr int kTwoCutStride = 3;
#else
constexpr int kStride = 1;
constexpr int kTwoCutStride = 1;
#endif

// What a power cut may leave of what was not synced, under each rule.
std::vector<Cut> cuts_under(Durability rule) {
  std::vector<Cut> cuts = {
      {false, false, Bytes::kSynced},   // only what was synced
      {true, true, Bytes::kSynced},     // every name, and only the synced bytes
      {false, false, Bytes::kWritten},  // every byte, and only the synced names
      {true, true, Bytes::kTorn},       // every name, and half of every unsynced append
  };
  if (rule == Durability::kStrict) {
    // Each directory on its own: the board's names without the staging
    // directory's, and the other way round.
    cuts.push_back({true, false, Bytes::kSynced});
    cuts.push_back({false, true, Bytes::kSynced});
  }
  return cuts;
}

// The file system a board lives on: its rule, and the calls it lacks.
struct FileSystem {
  const char* what;
  Durability rule = Durability::kStrict;
  bool exchanges = true;
  bool no_replace_renames = true;
  bool nameless_files = true;
  bool stamps = true;
  bool reuses_indexes = false;

  void apply(MemoryNight& m) const {
    m.durability = rule;
    m.exchanges = exchanges;
    m.no_replace_renames = no_replace_renames;
    m.nameless_files = nameless_files;
    m.stamps = stamps;
    m.reuses_indexes = reuses_indexes;
  }
};

const FileSystem kStrict{"strict"};
const FileSystem kOrdered{"ordered", Durability::kOrdered};

// The file systems that lack a call: each alone, under the strict rule.
std::vector<FileSystem> lacking_one_call() {
  std::vector<FileSystem> systems(5, kStrict);
  systems[0].what = "without the exchange";
  systems[0].exchanges = false;
  systems[1].what = "without the no-replace rename";
  systems[1].no_replace_renames = false;
  systems[2].what = "without nameless files";
  systems[2].nameless_files = false;
  systems[3].what = "numbers used again, with birth times";
  systems[3].reuses_indexes = true;
  systems[4].what = "numbers used again, without birth times";
  systems[4].reuses_indexes = true;
  systems[4].stamps = false;
  return systems;
}

enum class Kind { kPlain, kRotate, kTrend };

const char* kind_words(Kind kind) {
  return kind == Kind::kPlain ? "a plain night" : kind == Kind::kRotate ? "--rotate" : "--trend";
}

NightOptions options_of(Kind kind) {
  if (kind == Kind::kPlain) return {};
  return Board::rotating(kSweepKeep, kind == Kind::kTrend);
}

// The Total Calls of each night the bulletin shows, in order.
std::vector<std::string> bulletin_nights(const std::string& bulletin) {
  static const std::regex line("calls (\\d+)\r\n");
  std::vector<std::string> nights;
  for (std::sregex_iterator it(bulletin.begin(), bulletin.end(), line), end; it != end; ++it) {
    nights.push_back((*it)[1]);
  }
  if (!nights.empty()) nights.erase(nights.begin());  // the board's own, before any night
  return nights;
}

// The Total Calls of each good night in the history, in order.
std::vector<std::string> history_calls(const MemoryNight& board) {
  std::vector<std::string> calls;
  for (const auto& night : history_nights(board)) {
    if (night.size() > 2 && night[1] == "0") calls.push_back(night[2]);
  }
  return calls;
}

// The board as a sweep's night finds it, on the file system.
void set_up(Board& board, const FileSystem& system, Kind kind, Start start) {
  system.apply(board.system);
  board.boxed = true;
  // The night runs as the superuser; the board's files are the board's.
  board.system.identity_uid = board.system.identity_gid = 0;
  if (start == Start::kEarlierHistory) {
    board.system.put(kNightlyLog, "2026-12-20 03:00:01  kestiv-nightly: an earlier night\r\n");
  }
  if (start == Start::kAfterAGoodNight) {
    ASSERT_EQ(board.night(options_of(kind)), 0);
    board.write_calls(2);
  }
}

// The first night after a cut finishes what the cut left. Where each
// directory is put on the disk on its own (strict), a cut may keep the
// board's names of before the exchange of a bulletin and the staging
// directory's of after it: the new bulletin is at neither name, and the
// night is dropped and its lines counted again (status 1, said so).
// Every other night after a cut is good.
void expect_good_night(Board& board, const NightOptions& options, std::vector<std::string>& said,
                       bool first) {
  std::size_t before = said.size();
  int status = night_said(board, said, options);
  if (first && status == 1 && said.size() == before + 1 &&
      said.back().find("so it is dropped, and its lines are counted again tonight") !=
          std::string::npos) {
    return;
  }
  EXPECT_EQ(status, 0) << (said.size() > before ? said.back() : "");
}

// What every sweep checks once the nights after the cut are done.
void expect_board_whole(Board& board, Kind kind, const std::vector<std::string>& said) {
  const MemoryNight& m = board.system;
  EXPECT_EQ(bulletin_nights(m.data("KESTIV.BBS")), bulletin_nights(m.data("KESTIV.SCR")));
  EXPECT_TRUE(m.data("KESTIV.BBS") == m.data("KESTIV.SCR")) << "the bulletins differ";
  EXPECT_FALSE(m.exists(kStagingDirectory));
  EXPECT_FALSE(m.exists(kWaitingLines));
  // Each night the bulletins show is once in the history, and the other
  // way round.
  EXPECT_EQ(bulletin_nights(m.data("KESTIV.BBS")), history_calls(m));
  if (kind != Kind::kPlain) {
    EXPECT_EQ(counted_calls(m.data("KESTIV.BBS")), board.written);
    EXPECT_EQ(calls_in_logs(m), board.written);
    EXPECT_EQ(calls_in_history(m), board.written);
  }
  if (kind == Kind::kTrend) expect_trend_agrees_with_the_history(m);
  expect_every_line_said_in_the_history(m, said, true, false);
  // The board's program can still write its logs.
  for (std::size_t i = 0; i < board.log_count(); ++i) {
    if (MemoryNight::FilePtr log = m.file(board.log(i))) {
      EXPECT_EQ(log->owner, 1000) << board.log(i);
      EXPECT_EQ(log->mode, 0644u) << board.log(i);
    }
  }
}

// The calls of the night a sweep cuts.
int calls_of(const FileSystem& system, Kind kind, Start start,
             const std::vector<std::string>& nodes = {}) {
  Board board(3, nodes);
  set_up(board, system, kind, start);
  int before = board.system.calls;
  board.night(options_of(kind));
  return board.system.calls - before;
}

// Cuts the power at call `at` of the board's next night (after its end
// where the night has fewer calls), amid writers that write a line at every
// seventh call; what the board's logs hold afterwards is what it wrote.
// Returns the call the power went at.
std::string cut_power(Board& board, const NightOptions& options, int at, const Cut& cut,
                      std::vector<std::string>& said) {
  int first = board.system.calls;
  int lines_before = board.written;
  board.system.before_call = [&board, first](int call) {
    if ((call - first) % 7 == 0) board.write_calls(1);
  };
  board.system.crash_at = first + at;
  try {
    night_said(board, said, options);
  } catch (const MemoryNight::Crash&) {
  }
  board.system.before_call = nullptr;
  board.system.crash_at = 0;
  std::size_t index = static_cast<std::size_t>(first + at - 1);
  std::string call = index < board.system.log.size() ? board.system.log[index] : "its end";
  board.system.power_cut(cut);
  // A line the board wrote may go with a name the cut took back; none it
  // wrote before the night does.
  if (options.keep_logs >= 0) {
    board.written = calls_in_logs(board.system);
    EXPECT_GE(board.written, lines_before) << "lines the board had before the night are gone";
  }
  return call;
}

// A directory at the history's name, which no line can go in: the night's
// line waits. What stood there before, if anything, is given back by
// unblock_history.
MemoryNight::FilePtr block_history(MemoryNight& m) {
  MemoryNight::FilePtr history = m.file(kNightlyLog);
  m.names.erase(kNightlyLog);
  m.put(kNightlyLog, "", FileKind::kDirectory);
  return history;
}

void unblock_history(MemoryNight& m, const MemoryNight::FilePtr& history) {
  m.names.erase(kNightlyLog);
  if (history) m.names[kNightlyLog] = history;
  m.sync_everything();
}

// A night of `kind` cut off by a power cut at every call, under every cut
// the rule allows, then three nights as usual. Where `waits`, the history
// takes no line during the night cut off, and its line waits.
void sweep(const FileSystem& system, Kind kind, Start start, bool waits = false,
           const std::vector<std::string>& nodes = {}) {
  SCOPED_TRACE(std::string(system.what) + ", " + kind_words(kind) +
               (waits ? ", the night's line waiting" : "") +
               (nodes.empty() ? "" : ", a board of three nodes"));
  int calls = calls_of(system, kind, start, nodes);
  ASSERT_GT(calls, 20);
  std::vector<Cut> cuts = cuts_under(system.rule);
  for (int at = 1; at <= calls + 1; at += kStride) {
    for (const Cut& cut : cuts) {
      Board board(3, nodes);
      set_up(board, system, kind, start);
      MemoryNight::FilePtr history = waits ? block_history(board.system) : nullptr;
      std::vector<std::string> said;
      std::string call = cut_power(board, options_of(kind), at, cut, said);
      if (waits) unblock_history(board.system, history);
      SCOPED_TRACE("power cut at " + call + " (call " + std::to_string(at) + "), leaving " +
                   cut.words());
      for (int night = 2; night <= 4; ++night) {
        board.write_calls(1);
        expect_good_night(board, options_of(kind), said, night == 2);
      }
      expect_board_whole(board, kind, said);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

void sweep_every_start(const FileSystem& system, Kind kind) {
  for (Start start : {Start::kAfterAGoodNight, Start::kFirstNight, Start::kEarlierHistory}) {
    SCOPED_TRACE(start == Start::kAfterAGoodNight ? "after a good night"
                 : start == Start::kFirstNight    ? "a first night"
                                                  : "a first night with an earlier history");
    sweep(system, kind, start);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(PowerCut, APlainNightCutAtEveryCallLosesAndRepeatsNothing) {
  for (const FileSystem& system : {kStrict, kOrdered}) sweep_every_start(system, Kind::kPlain);
}

TEST(PowerCut, ARotatingNightCutAtEveryCallLosesAndRepeatsNothing) {
  for (const FileSystem& system : {kStrict, kOrdered}) sweep_every_start(system, Kind::kRotate);
}

TEST(PowerCut, ATrendNightCutAtEveryCallLosesAndRepeatsNothing) {
  for (const FileSystem& system : {kStrict, kOrdered}) sweep_every_start(system, Kind::kTrend);
}

TEST(PowerCut, OnABoardOfThreeNodesANightCutAtEveryCallLosesAndRepeatsNothing) {
  for (const FileSystem& system : {kStrict, kOrdered}) {
    for (Start start : {Start::kAfterAGoodNight, Start::kFirstNight}) {
      sweep(system, Kind::kTrend, start, false, kThreeNodes);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(PowerCut, ANightWhoseLineWaitsCutAtEveryCallLosesAndRepeatsNothing) {
  for (const FileSystem& system : {kStrict, kOrdered}) {
    sweep(system, Kind::kRotate, Start::kAfterAGoodNight, true);
    sweep(system, Kind::kRotate, Start::kFirstNight, true);
  }
}

TEST(PowerCut, WhatAGoodNightDidIsOnTheDiskWhenItEnds) {
  // The power goes as soon as a good night has ended: the bulletins, the
  // logs, the state, the history and the trend pair come back as the night
  // left them, whatever was not synced (status 0 says the night is done).
  for (const FileSystem& system : {kStrict, kOrdered}) {
    for (Start start : {Start::kAfterAGoodNight, Start::kFirstNight, Start::kEarlierHistory}) {
      for (const Cut& cut : cuts_under(system.rule)) {
        SCOPED_TRACE(std::string(system.what) + ", leaving " + cut.words());
        Board board;
        set_up(board, system, Kind::kTrend, start);
        ASSERT_EQ(board.night(options_of(Kind::kTrend)), 0);
        std::map<std::string, std::string> done;
        for (const auto& [name, file] : board.system.names) done[name] = file->data;
        board.system.power_cut(cut);
        for (const auto& [name, data] : done) {
          EXPECT_TRUE(board.system.exists(name) && board.system.data(name) == data) << name;
        }
      }
    }
  }
}

TEST(PowerCut, OnAFileSystemWithoutACallANightCutAtEveryCallLosesAndRepeatsNothing) {
  for (const FileSystem& system : lacking_one_call()) {
    for (Kind kind : {Kind::kRotate, Kind::kTrend}) {
      sweep(system, kind, Start::kAfterAGoodNight);
      sweep(system, kind, Start::kFirstNight);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(PowerCut, ANightFinishingACutOneAndCutItselfLosesAndRepeatsNothing) {
  // The power goes at call N of a night and again at call M of the night
  // after, which finishes or drops what N left: for every N from the
  // record's name on, and every M, the nights that follow count every line
  // once. Each cut leaves what the rule allows, taken in turn.
  for (const FileSystem& system : {kStrict, kOrdered}) {
    SCOPED_TRACE(system.what);
    std::vector<Cut> cuts = cuts_under(system.rule);
    Kind kind = Kind::kTrend;
    int calls = calls_of(system, kind, Start::kAfterAGoodNight);
    // Before its record is named, a night leaves nothing to finish.
    int record_named = 0;
    {
      Board probe;
      set_up(probe, system, kind, Start::kAfterAGoodNight);
      std::size_t first = probe.system.log.size();
      probe.night(options_of(kind));
      for (std::size_t i = first; i < probe.system.log.size() && !record_named; ++i) {
        if (probe.system.log[i].starts_with("rename KESTIV-NIGHTLY.TMP/COMMIT.NEW")) {
          record_named = static_cast<int>(i - first) + 1;
        }
      }
      ASSERT_GT(record_named, 0);
    }
    for (int cut = record_named; cut <= calls; cut += kTwoCutStride) {
      for (int at = 1;; at += kTwoCutStride) {
        Board board;
        set_up(board, system, kind, Start::kAfterAGoodNight);
        std::vector<std::string> said;
        const Cut& first_cut = cuts[static_cast<std::size_t>(cut) % cuts.size()];
        const Cut& second_cut = cuts[static_cast<std::size_t>(at) % cuts.size()];
        std::string first_call = cut_power(board, options_of(kind), cut, first_cut, said);
        int before = board.system.calls;
        std::string second_call = cut_power(board, options_of(kind), at, second_cut, said);
        bool past_the_end = board.system.calls - before < at;
        SCOPED_TRACE("power cut at " + first_call + ", leaving " + first_cut.words() +
                     ", then at " + second_call + ", leaving " + second_cut.words());
        for (int night = 3; night <= 4; ++night) {
          board.write_calls(1);
          expect_good_night(board, options_of(kind), said, night == 3);
        }
        expect_board_whole(board, kind, said);
        if (past_the_end || ::testing::Test::HasFailure()) break;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
