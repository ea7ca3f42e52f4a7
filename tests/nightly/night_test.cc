#include "nightly/night.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "history/history_lines.h"
#include "history/trend_bulletin.h"
#include "nightly/board_files.h"
#include "nightly/night_board.h"
#include "nightly/night_history.h"
#include "report/activity_tally.h"
#include "report/report_files.h"
#include "support/memory_night.h"

namespace {

TEST(Night, GoodNightsCountEveryLineOnceAndKeepNLogs) {
  Board board(4);
  board.boxed = true;
  for (int night = 1; night <= 6; ++night) {
    ASSERT_EQ(board.night(), 0) << "night " << night;
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
    EXPECT_EQ(board.system.data("KESTIV.BBS"), board.system.data("KESTIV.SCR"));
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
    board.write_calls(night);
  }
  // The log of each night waits a night as .0, then N are kept.
  for (const char* kept : {"ACTIVITY.LOG.0", "ACTIVITY.LOG.1", "ACTIVITY.LOG.3"}) {
    EXPECT_TRUE(board.system.exists(kept)) << kept;
  }
  EXPECT_FALSE(board.system.exists("ACTIVITY.LOG.4"));
  // A line a night in the history, each with the night's figures.
  auto nights = history_nights(board.system);
  ASSERT_EQ(nights.size(), 6u);
  EXPECT_EQ(nights[0][0], "2026-12-25 04:30:00");
  EXPECT_EQ(nights[0][2], "4");
  EXPECT_EQ(nights[5][2], "5");
  EXPECT_EQ(calls_in_history(board.system), board.written - 6);
}

TEST(Night, WithNoLogsKeptTheCountedLogGoesOnceItStoodStillANight) {
  Board board;
  ASSERT_EQ(board.night(Board::rotating(0)), 0);
  EXPECT_TRUE(board.system.exists("ACTIVITY.LOG.0"));
  board.write_calls(2);
  ASSERT_EQ(board.night(Board::rotating(0)), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  // The first night's log is gone, the second's waits.
  EXPECT_EQ(board.system.data("ACTIVITY.LOG.0"), std::string(kCall) + kCall);
  EXPECT_FALSE(board.system.exists("ACTIVITY.LOG.1"));
}

TEST(Night, KeptLogsThatCannotMoveUpGiveALineAndCountNothingTwice) {
  // A directory where a kept log must go: the night's bulletins stand, it
  // ends with 1 and says so, and the next nights count on.
  Board board;
  board.system.put("ACTIVITY.LOG.2", "", FileKind::kDirectory);
  for (int night = 1; night <= 4; ++night) {
    int status = board.night();
    std::string said = board.system.data(kNightlyLog);
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written) << night;
    EXPECT_EQ(board.system.data("KESTIV.SCR"), board.system.data("KESTIV.BBS"));
    if (night < 3) {
      EXPECT_EQ(status, 0) << night;
    } else {
      EXPECT_EQ(status, 1) << night;
    }
    board.write_calls(1);
  }
  EXPECT_EQ(calls_in_logs(board.system), board.written);
}

TEST(Night, ALateWriterIsCountedByTheNextNight) {
  // A writer opens the log before the night moves it and writes after the
  // night is done: its line lands in ACTIVITY.LOG.0, and the next night
  // counts it there.
  Board board;
  int late = board.system.open_writer(kActivityLog);
  ASSERT_EQ(board.night(), 0);
  EXPECT_TRUE(board.system.exists("ACTIVITY.LOG.0"));
  board.system.append(late, kCall);
  board.system.close_writer(late);
  ++board.written;
  EXPECT_EQ(board.system.data("ACTIVITY.LOG.0"), std::string(kCall) + kCall + kCall + kCall);
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  // Once it has stood still for a night, it is kept as ACTIVITY.LOG.1 by
  // the next night that has a new line: a night without one keeps the
  // logs as they are.
  ASSERT_EQ(board.night(), 0);
  EXPECT_FALSE(board.system.exists("ACTIVITY.LOG.1"));
  EXPECT_EQ(board.system.data(kActivityLog), "");
  board.write_calls(1);
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  EXPECT_TRUE(board.system.exists("ACTIVITY.LOG.1"));
  EXPECT_EQ(board.system.data("ACTIVITY.LOG.0"), kCall);
}

TEST(Night, ANightWithNoNewLineKeepsTheLogsAsTheyAre) {
  Board board;
  ASSERT_EQ(board.night(), 0);
  auto before = board.system.names;
  for (int night = 1; night <= 3; ++night) ASSERT_EQ(board.night(), 0) << night;
  for (const auto& [name, file] : before) {
    if (name.rfind(kActivityLog, 0) == 0) {
      EXPECT_EQ(board.system.file(name), file) << name;
    }
  }
  EXPECT_FALSE(board.system.exists("ACTIVITY.LOG.1"));
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
}

TEST(Night, ALineNotYetEndedWaitsForTheNextNight) {
  Board board;
  board.system.append_line(kActivityLog, "[18:06:00] - Mary Richards logged on at 2400 b");
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), 3);
  board.system.append_line("ACTIVITY.LOG.0", "aud\r\n");
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), 4);
}

TEST(Night, OnWindowsABulletinACallerViewsWaitsWithTheOtherForTheNextNight) {
  // A caller holds KESTIV.SCR open without leave to move it: the plain
  // bulletin is taken back, and the pair waits for the next night, which
  // puts it in place before its own.
  Board board;
  board.system.windows = true;
  board.system.file("KESTIV.SCR")->held_without_delete = true;
  EXPECT_EQ(board.night(), 1);
  EXPECT_EQ(board.system.data("KESTIV.BBS"), "calls 0\r\n");
  EXPECT_EQ(board.system.data("KESTIV.SCR"), "calls 0\r\n");
  EXPECT_NE(board.system.data(kNightlyLog).find("the new KESTIV.SCR could not replace the old one"),
            std::string::npos);
  board.system.file("KESTIV.SCR")->held_without_delete = false;
  board.write_calls(2);
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(board.system.data("KESTIV.BBS"), "calls 0\r\ncalls 3\r\ncalls 2\r\n");
  EXPECT_EQ(board.system.data("KESTIV.SCR"), board.system.data("KESTIV.BBS"));
}

TEST(Night, OnWindowsALogTheBoardKeepsOpenIsCountedWhereItStands) {
  // The board holds its log open all night without leave to move it: each
  // night counts on from where the last stopped, and the log stays.
  Board board;
  board.system.windows = true;
  int board_program = board.system.open_writer(kActivityLog, false);
  for (int night = 1; night <= 3; ++night) {
    ASSERT_EQ(board.night(), 0) << "night " << night;
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
    board.system.append(board_program, kCall);
    ++board.written;
  }
  EXPECT_FALSE(board.system.exists("ACTIVITY.LOG.0"));
  // Once it lets go, the next night moves it aside.
  board.system.close_writer(board_program);
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  EXPECT_EQ(calls_in_logs(board.system), board.written);
  EXPECT_TRUE(board.system.exists("ACTIVITY.LOG.0"));
}

TEST(Night, WhatANightCannotCountOrReadEndsItWithItsLine) {
  struct Case {
    const char* what;
    std::function<void(MemoryNight&)> change;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {"a log of bare line feeds",
       [](MemoryNight& m) { m.put(kActivityLog, "[18:05:36] - Lou logged on\n[18:06] x\n"); }, 1,
       "kestiv-nightly: ACTIVITY.LOG has line feeds without carriage returns, and kestiv would "
       "run its lines together; convert it first ("},
      {"a bare line feed far into the log",
       [](MemoryNight& m) {
         m.put(kActivityLog, std::string(100000, 'x') + "\r\n" + kCall + "[18:06] x\n[18:07] y\n");
       },
       1, "kestiv-nightly: ACTIVITY.LOG has line feeds without carriage returns"},
      {"a configuration that cannot be linked",
       [](MemoryNight& m) {
         m.before_call = [&m](int) {
           if (m.log.back() == "link KESTIV.CFG KESTIV-NIGHTLY.TMP/KESTIV.CFG") m.fail_at = m.calls;
         };
       },
       1,
       "kestiv-nightly: KESTIV.CFG could not be put in KESTIV-NIGHTLY.TMP: an injected fault in"},
      {"a damaged state", [](MemoryNight& m) { m.put(kStateFile, "kestiv-nightly state 1\nlog "); },
       1, "kestiv-nightly: KESTIV-NIGHTLY.STATE is damaged"},
      {"a bulletin a run of kestiv holds",
       [](MemoryNight& m) { m.file("KESTIV.SCR")->locked_elsewhere = true; }, 70,
       "kestiv-nightly: KESTIV.SCR is locked by a run of kestiv at work; the bulletins and the log "
       "are as they were in /srv/bbs"},
      {"a missing log", [](MemoryNight& m) { m.names.erase(kActivityLog); }, 1,
       "kestiv-nightly: ACTIVITY.LOG is missing; the bulletins are as they were in /srv/bbs"},
      {"a log in lower case",
       [](MemoryNight& m) {
         m.names.erase(kActivityLog);
         m.put("activity.log", kCall);
       },
       1,
       "kestiv-nightly: ACTIVITY.LOG is missing (activity.log stands there: kestiv reads "
       "ACTIVITY.LOG only); the bulletins are as they were in /srv/bbs"},
      {"a configuration of line feeds", [](MemoryNight& m) { m.put(kConfiguration, "Echo BBS\n"); },
       1,
       "kestiv-nightly: KESTIV.CFG has line feeds without carriage returns, and kestiv would read "
       "the board's name on into its next line; convert it first ("},
      {"a configuration that cannot be read",
       [](MemoryNight& m) {
         m.fails = [](const std::string& call) { return call == "read KESTIV.CFG"; };
       },
       1,
       "kestiv-nightly: KESTIV.CFG could not be read: an injected fault; the bulletins and the log "
       "are as they were in /srv/bbs"},
      {"a configuration of another kind",
       [](MemoryNight& m) { m.put(kConfiguration, "", FileKind::kOther); }, 1,
       "kestiv-nightly: KESTIV.CFG is a file of another kind, not a plain file; the bulletins and "
       "the log are as they were in /srv/bbs"},
      {"kestiv's failure line, with what the night knows of it",
       [](MemoryNight& m) {
         m.names.erase(kConfiguration);
         m.kestiv_output = "\x1b[2J\r\nFile not found in module KESTIV   at address 0002:0001\r\n";
       },
       53,
       "File not found in module KESTIV   at address 0002:0001 (opening the configuration, "
       "KESTIV.CFG: it is missing) in /srv/bbs"},
      {"a failing run", [](MemoryNight& m) { m.kestiv = [](MemoryNight&) { return 57; }; }, 57,
       "kestiv-nightly: kestiv ended with status 57 in /srv/bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    c.change(board.system);
    auto before = board.system.names;
    std::map<std::string, std::string> contents;
    for (const auto& [name, file] : before) contents[name] = file->data;
    EXPECT_EQ(board.night(), c.status);
    board.system.before_call = nullptr;
    // The line in the history, with the night's status.
    auto nights = history_nights(board.system);
    ASSERT_EQ(nights.size(), 1u);
    EXPECT_EQ(nights[0][1], std::to_string(c.status));
    EXPECT_EQ(nights[0][16].find(c.line), 0u) << nights[0][16];
    for (const auto& [name, file] : board.system.names) {
      if (name == kNightlyLog) continue;
      EXPECT_EQ(file->data, contents[name]) << name;
    }
    EXPECT_EQ(board.system.names.size(), before.size() + (before.count(kNightlyLog) ? 0 : 1));
  }
}

TEST(Night, ALogRemovedAfterARotationIsABadNightWhateverElseIsFollowed) {
  // ACTIVITY.LOG.0, followed for late lines, is no log to count in its
  // place: the night says the log is missing and leaves the bulletins; once
  // the board writes its log again, every line is counted once.
  Board board;
  board.boxed = true;
  ASSERT_EQ(board.night(), 0);
  board.system.names.erase(kActivityLog);
  board.system.append_line(kCountedLog, kCall);
  ++board.written;
  auto bulletins = board.system.data("KESTIV.BBS");
  testing::internal::CaptureStdout();
  EXPECT_EQ(board.night(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestiv-nightly: ACTIVITY.LOG is missing; the bulletins are as they were in "
            "/srv/bbs\n");
  EXPECT_EQ(board.system.data("KESTIV.BBS"), bulletins);
  board.system.put(kActivityLog, "");
  expect_nights_count_every_line_once(board);
}

TEST(Night, ANewLogThatCannotBeGivenTheOldOnesOwnerIsLeftToTheBoard) {
  // As a user who may not give a file the log's owner: no new log is made
  // (the board's program makes its own), and the night is good.
  Board board;
  board.system.identity_uid = 1001;
  board.system.file(kActivityLog)->owner = 1000;
  ASSERT_EQ(board.night(), 0);
  EXPECT_FALSE(board.system.exists(kActivityLog));
  EXPECT_TRUE(board.system.exists("ACTIVITY.LOG.0"));
  board.system.append_line(kActivityLog, kCall);
  ++board.written;
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
}

TEST(Night, ARunThatLeavesNoColourBulletinIsRefused) {
  Board board;
  board.system.kestiv = [](MemoryNight& m) {
    int status = count_calls(m, false);
    m.names.erase(staged("KESTIV.SCR"));
    return status;
  };
  EXPECT_EQ(board.night(), 1);
  auto nights = history_nights(board.system);
  ASSERT_EQ(nights.size(), 1u);
  EXPECT_EQ(nights[0][16],
            "kestiv-nightly: kestiv left no KESTIV.SCR; the bulletins and the log are as they "
            "were in /srv/bbs");
  EXPECT_EQ(board.system.data("KESTIV.BBS"), "calls 0\r\n");
}

TEST(Night, ALineEndSplitAcrossTheLookBackIsCountedThatNight) {
  // The look for the last line's end goes back 64 KiB at a time: a CR LF
  // whose CR ends one piece and whose LF starts the next ends its line.
  constexpr std::size_t kLook = 64 * 1024;
  // The unfinished line after the CR LF puts the boundary before the LF,
  // before the CR, or before both.
  for (std::size_t unfinished : {kLook - 1, kLook - 2, kLook}) {
    SCOPED_TRACE(unfinished);
    Board board(0);
    board.system.put(kActivityLog, std::string(kCall) + std::string(unfinished, 'x'));
    ASSERT_EQ(board.night(), 0);
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), 1);
  }
}

TEST(Night, WhatTheNightPrintsCannotActOnTheTerminalThatShowsIt) {
  // The board's owner renames the board to escape sequences: the line on
  // standard output shows each such byte as \xHH, and a backslash of its
  // own as \\, so that the name's own "\x1b" reads apart from an escape;
  // the history shows such a byte as "?".
  Board board;
  board.system.board = "/srv/eve/\x1b]0;OWNED\x07\x1b[2J\\x1b";
  board.system.names.erase(kActivityLog);
  testing::internal::CaptureStdout();
  EXPECT_EQ(board.night(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestiv-nightly: ACTIVITY.LOG is missing; the bulletins are as they were in "
            "/srv/eve/\\x1b]0;OWNED\\x07\\x1b[2J\\\\x1b\n");
  EXPECT_NE(board.system.data(kNightlyLog).find("in /srv/eve/?]0;OWNED??[2J\\x1b"),
            std::string::npos);
}

TEST(Night, TheNightAfterOneThatWasCutOffSaysSoInItsLine) {
  // Cut off after its commit, or before: the next night is good, prints
  // nothing, and its line in the history says what it found.
  for (const char* cut_at : {"rename KESTIV-NIGHTLY.STATE.NEW KESTIV-NIGHTLY.STATE",
                             "run kestiv in KESTIV-NIGHTLY.TMP"}) {
    SCOPED_TRACE(cut_at);
    Board board;
    board.boxed = true;
    ASSERT_TRUE(board.cut_off_at(cut_at));
    testing::internal::CaptureStdout();
    ASSERT_EQ(board.night(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    auto nights = history_nights(board.system);
    ASSERT_FALSE(nights.empty());
    EXPECT_EQ(nights.back()[1], "0");
    EXPECT_EQ(nights.back()[16], std::string(cut_at).starts_with("run")
                                     ? "the last night left its work unfinished; it is dropped"
                                     : "the last night was not finished; it is now");
  }
}

TEST(Night, WhatALastNightLeftIsDroppedOnlyWhereNoRecordIsThere) {
  // A staging directory without a record is a night that did not commit:
  // dropped, and its lines counted tonight.
  {
    Board board;
    board.system.put(kStagingDirectory, "", FileKind::kDirectory);
    board.system.put(staged("KESTIV.BBS"), "calls 0\r\ncalls 99\r\n");
    ASSERT_EQ(board.night(), 0);
    EXPECT_EQ(board.system.data("KESTIV.BBS"), "calls 0\r\ncalls 3\r\n");
    EXPECT_EQ(board.system.data("KESTIV.SCR"), board.system.data("KESTIV.BBS"));
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
  }
  // A record that is not whole, or cannot be read or looked at, may be a
  // committed night's: it stays, with everything else, and the night stops.
  struct Case {
    const char* what;
    std::function<void(MemoryNight&)> change;
    const char* line;
  };
  const Case cases[] = {
      {"a damaged record", [](MemoryNight&) {},
       "kestiv-nightly: the last night's record KESTIV-NIGHTLY.TMP/COMMIT is damaged; it stays "
       "until a sysop has looked at KESTIV-NIGHTLY.TMP in /srv/bbs"},
      {"a record that cannot be read",
       [](MemoryNight& m) {
         m.put(staged(kCommitFile), "kestiv-nightly commit 2\nend\n");
         m.fails = [](const std::string& call) { return call == "read KESTIV-NIGHTLY.TMP/COMMIT"; };
       },
       "kestiv-nightly: the last night's record KESTIV-NIGHTLY.TMP/COMMIT could not be read: an "
       "injected fault; it stays for the next night in /srv/bbs"},
      {"a staging directory that cannot be looked at",
       [](MemoryNight& m) {
         m.fails = [](const std::string& call) { return call == "stat KESTIV-NIGHTLY.TMP"; };
       },
       "kestiv-nightly: KESTIV-NIGHTLY.TMP could not be looked at: an injected fault; what the "
       "last night left stays for the next night in /srv/bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.system.put(kStagingDirectory, "", FileKind::kDirectory);
    board.system.put(staged(kCommitFile), "kestiv-nightly commit 2\ninstall KESTIV.BBS 1 5\n");
    c.change(board.system);
    auto before = board.system.names;
    EXPECT_EQ(board.night(), 1);
    board.system.fails = nullptr;
    auto nights = history_nights(board.system);
    ASSERT_EQ(nights.size(), 1u);
    EXPECT_EQ(nights[0][16], c.line);
    for (const auto& [name, file] : before) {
      EXPECT_TRUE(board.system.exists(name)) << name;
      EXPECT_EQ(board.system.file(name), file) << name;
    }
  }
}

TEST(Night, EachKindOfLeftOverBecomesOneFinishedNight) {
  // A night cut off at a named call leaves the board in one of the states a
  // crash can leave; the next night makes each into the same board: both
  // nights counted once, in both bulletins.
  struct Case {
    const char* cut_at;    // the call, as the board in memory logs it
    bool record_left;      // a commit record stands afterwards
    const char* bbs_then;  // what callers see in KESTIV.BBS until the next night
  };
  const Case cases[] = {
      {"run kestiv in KESTIV-NIGHTLY.TMP", false, "calls 0\r\n"},
      {"rename KESTIV-NIGHTLY.TMP/COMMIT.NEW KESTIV-NIGHTLY.TMP/COMMIT", false, "calls 0\r\n"},
      {"exchange KESTIV-NIGHTLY.TMP/KESTIV.BBS KESTIV.BBS", true, "calls 0\r\n"},
      {"exchange KESTIV-NIGHTLY.TMP/KESTIV.SCR KESTIV.SCR", true, "calls 0\r\ncalls 3\r\n"},
      {"rename ACTIVITY.LOG ACTIVITY.LOG.0", true, "calls 0\r\ncalls 3\r\n"},
      {"rename KESTIV-NIGHTLY.STATE.NEW KESTIV-NIGHTLY.STATE", true, "calls 0\r\ncalls 3\r\n"},
      {"rename KESTIV-NIGHTLY.LOG.NEW KESTIV-NIGHTLY.LOG", true, "calls 0\r\ncalls 3\r\n"},
      {"remove_tree KESTIV-NIGHTLY.TMP", true, "calls 0\r\ncalls 3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut_at);
    Board board;
    ASSERT_TRUE(board.cut_off_at(c.cut_at));
    EXPECT_EQ(board.system.exists(staged(kCommitFile)), c.record_left);
    EXPECT_EQ(board.system.data("KESTIV.BBS"), c.bbs_then);
    board.write_calls(2);
    ASSERT_EQ(board.night(), 0);
    EXPECT_EQ(board.system.data("KESTIV.SCR"), board.system.data("KESTIV.BBS"));
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
    // A line for each night that committed.
    std::string statuses;
    for (const auto& night : history_nights(board.system)) statuses += night[1];
    EXPECT_EQ(statuses, c.record_left ? "00" : "0");
  }
}

TEST(Night, AHistoryThatCannotBeWrittenCostsALineANightAndNothingElse) {
  // On Windows a program holds the history open without leave to write to
  // it. Each night's bulletins go in place and its lines are counted; the
  // night ends with 1 and says why, and its lines wait. Once the history is
  // let go, every waiting line goes in, once and in order.
  Board board;
  board.boxed = true;
  board.system.windows = true;
  ASSERT_EQ(board.night(), 0);
  int spreadsheet = board.system.open_writer(kNightlyLog, false);
  for (int calls : {2, 3}) {
    board.write_calls(calls);
    testing::internal::CaptureStdout();
    EXPECT_EQ(board.night(), 1);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("the night's line waits for KESTIV-NIGHTLY.LOG"), std::string::npos)
        << said;
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
  }
  board.system.close_writer(spreadsheet);
  board.write_calls(4);
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  // Every night's line, good and bad, once and in order.
  std::vector<std::string> calls;
  for (const auto& night : history_nights(board.system)) {
    calls.push_back(night[1] == "0" ? night[2] : night[1]);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"3", "2", "1", "3", "1", "4"}));
  EXPECT_FALSE(board.system.exists(kWaitingLines));
}

// The board's files but the history and its waiting lines, as they stand.
std::map<std::string, std::string> board_files(const MemoryNight& board) {
  std::map<std::string, std::string> files;
  for (const auto& [name, file] : board.names) {
    if (name != kNightlyLog && name != kWaitingLines) files[name] = file->data;
  }
  return files;
}

TEST(Night, WithTrendEveryGoodNightDrawsTheTrendBulletinAndABadOneLeavesIt) {
  Board board;
  board.boxed = true;
  ASSERT_EQ(board.night(Board::rotating(3, true)), 0);
  expect_trend_agrees_with_the_history(board.system);
  EXPECT_NE(board.system.data(kTrendPlainName).find("Night Owl BBS"), std::string::npos);
  // Callers read it as they read kestiv's bulletins.
  EXPECT_EQ(board.system.file(kTrendPlainName)->mode, board.system.file("KESTIV.BBS")->mode);
  std::string plain = board.system.data(kTrendPlainName);
  board.system.kestiv = [](MemoryNight&) { return 57; };
  board.write_calls(2);
  EXPECT_EQ(board.night(Board::rotating(3, true)), 57);
  EXPECT_EQ(board.system.data(kTrendPlainName), plain);
  // Without --trend, none is made.
  Board without;
  ASSERT_EQ(without.night(), 0);
  EXPECT_FALSE(without.system.exists(kTrendPlainName));
}

TEST(Night, AStateThatCannotBeWrittenSaysTheNewBulletinsStand) {
  // The pair is in place and the logs moved: the line says what stands, and
  // the next night finishes the state before its own night.
  Board board;
  board.boxed = true;
  board.system.fails = [](const std::string& call) {
    return call == "rename KESTIV-NIGHTLY.STATE.NEW KESTIV-NIGHTLY.STATE";
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(board.night(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestiv-nightly: KESTIV-NIGHTLY.STATE could not be written: an injected fault; the "
            "next night finishes this one in /srv/bbs\n");
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  EXPECT_TRUE(board.system.exists(staged(kCommitFile)));
  board.system.fails = nullptr;
  expect_nights_count_every_line_once(board);
}

TEST(Night, ATrendThatCannotBeMadeCostsALineANightAndNothingElse) {
  // A directory at KESTREND.SCR: each night's bulletins, logs and line go
  // in; it ends with 1 and says why, and the trend pair stays as it was.
  // Once the directory goes, the next night draws both.
  Board board;
  board.boxed = true;
  ASSERT_EQ(board.night(Board::rotating(3, true)), 0);
  std::string plain = board.system.data(kTrendPlainName);
  board.system.names.erase(kTrendColourName);
  board.system.put(kTrendColourName, "", FileKind::kDirectory);
  for (int night = 0; night < 2; ++night) {
    board.write_calls(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(board.night(Board::rotating(3, true)), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestiv-nightly: the trend bulletin could not be made: KESTREND.SCR is not a plain "
              "file; the next night draws it anew in /srv/bbs\n");
    EXPECT_EQ(board.system.data(kTrendPlainName), plain);
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
  }
  board.system.names.erase(kTrendColourName);
  expect_nights_count_every_line_once(board, 3, true, 1);
}

TEST(Night, TheTimeoutIsTheWholeNights) {
  // The time runs out while the log is staged, before kestiv runs at all:
  // the night ends as a run past its time does, and nothing is counted.
  Board board;
  board.boxed = true;
  NightOptions options = Board::rotating(3);
  options.timeout_seconds = 1;
  board.system.before_call = [&](int) {
    if (board.system.log.back().rfind("read ACTIVITY.LOG", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      board.system.before_call = nullptr;
    }
  };
  EXPECT_EQ(board.night(options), 124);
  for (const std::string& call : board.system.log) EXPECT_NE(call.rfind("run ", 0), 0u) << call;
  auto nights = history_nights(board.system);
  ASSERT_EQ(nights.size(), 1u);
  EXPECT_EQ(nights[0][16],
            "kestiv-nightly: the night was still at work after 1 second and was ended; the "
            "bulletins and the log are as they were in /srv/bbs");
  expect_nights_count_every_line_once(board);
}

TEST(Night, AQueryThatCannotBeAnsweredEndsTheNightAndChangesNothing) {
  // Each of these, failing for a whole night, once read as "missing" or
  // "size 0": the history wiped, earlier bulletins dropped, a log counted
  // again from its start, late lines lost, a line without figures. Now the
  // night ends with 1 and the system's reason, and the board is as it was.
  const char* const calls[] = {
      "stat KESTIV-NIGHTLY.LOG",   "stat KESTIV.BBS",
      "stat ACTIVITY.LOG",         "stat ACTIVITY.LOG.0",
      "stat KESTIV-NIGHTLY.STATE", "stat KESTIV-NIGHTLY.TMP/KESTIV.BBS",
      "size ACTIVITY.LOG",         "size ACTIVITY.LOG.0",
      "size KESTIV.BBS",           "size KESTIV-NIGHTLY.TMP/KESTIV.BBS",
      "read ACTIVITY.LOG.0",       "close KESTIV-NIGHTLY.TMP/ACTIVITY.LOG",
      "stat KESTIV-NIGHTLY.TMP",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    // Two nights before, the second while the first's log still grew: the
    // state tracks both ACTIVITY.LOG.0 and ACTIVITY.LOG.
    Board board;
    board.boxed = true;
    board.boxed = true;
    ASSERT_EQ(board.night(), 0);
    board.system.append_line("ACTIVITY.LOG.0", kCall);
    board.write_calls(2);
    ++board.written;
    ASSERT_EQ(board.night(), 0);
    board.write_calls(2);
    std::string history = board.system.data(kNightlyLog);
    auto before = board_files(board.system);
    board.system.fails = [&](const std::string& entry) { return entry == call; };
    EXPECT_EQ(board.night(), 1);
    board.system.fails = nullptr;
    EXPECT_EQ(board_files(board.system), before);
    // The history as it was, with at most the night's own bad line.
    std::string now = board.system.data(kNightlyLog);
    ASSERT_EQ(now.compare(0, history.size(), history), 0) << now;
    std::string added = now.substr(history.size());
    EXPECT_TRUE(added.empty() || added.find(",1,") != std::string::npos) << added;
    EXPECT_TRUE(added.empty() || added.find("an injected fault") != std::string::npos) << added;
    expect_nights_count_every_line_once(board);
  }
}

TEST(Night, AFailedRenameOfTheExchangeByThreeRenamesIsTakenBack) {
  // A file system without the exchange: the bulletins are exchanged by
  // three renames. Whichever of the second bulletin's fails, both old
  // bulletins stand at their names again, as the night says.
  for (const char* call :
       {"rename KESTIV.SCR KESTIV-NIGHTLY.TMP/KESTIV.SCR.X",
        "rename KESTIV-NIGHTLY.TMP/KESTIV.SCR KESTIV.SCR",
        "rename KESTIV-NIGHTLY.TMP/KESTIV.SCR.X KESTIV-NIGHTLY.TMP/KESTIV.SCR"}) {
    SCOPED_TRACE(call);
    Board board;
    board.boxed = true;
    board.boxed = true;
    board.system.exchanges = false;
    board.system.fails = [&](const std::string& entry) { return entry == call; };
    EXPECT_EQ(board.night(), 1);
    board.system.fails = nullptr;
    EXPECT_EQ(board.system.data("KESTIV.BBS"), "calls 0\r\n");
    EXPECT_EQ(board.system.data("KESTIV.SCR"), "calls 0\r\n");
    auto nights = history_nights(board.system);
    ASSERT_EQ(nights.size(), 1u);
    EXPECT_NE(nights[0][16].find("the board shows the old bulletins"), std::string::npos)
        << nights[0][16];
    expect_nights_count_every_line_once(board);
  }
}

TEST(Night, TwoErrorsAreSaidAsTheyLeaveTheBoard) {
  // The second bulletin cannot replace the old one and the first cannot be
  // taken back: callers see a new plain bulletin beside the old colour
  // one, and the line says so; the next night puts the pair in place.
  Board board;
  board.boxed = true;
  int bbs_exchanges = 0;
  board.system.fails = [&](const std::string& entry) {
    if (entry == "exchange KESTIV-NIGHTLY.TMP/KESTIV.BBS KESTIV.BBS") return ++bbs_exchanges == 2;
    return entry == "exchange KESTIV-NIGHTLY.TMP/KESTIV.SCR KESTIV.SCR";
  };
  EXPECT_EQ(board.night(), 1);
  board.system.fails = nullptr;
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), 3);
  EXPECT_EQ(board.system.data("KESTIV.SCR"), "calls 0\r\n");
  auto nights = history_nights(board.system);
  ASSERT_EQ(nights.size(), 1u);
  EXPECT_EQ(nights[0][16].find("the board shows the old bulletins"), std::string::npos);
  EXPECT_NE(nights[0][16].find("the new KESTIV.BBS could not be taken back either"),
            std::string::npos)
      << nights[0][16];
  expect_nights_count_every_line_once(board);
}

TEST(Night, WhatStandsAtTheNightsOwnNamesIsNoStop) {
  // A directory at the name of a file the night writes anew is a leftover
  // (or planted): it goes, and the night is good.
  for (const char* name : {"KESTIV-NIGHTLY.STATE.NEW", "KESTIV-NIGHTLY.LOG.NEW"}) {
    SCOPED_TRACE(name);
    Board board;
    board.boxed = true;
    board.boxed = true;
    board.system.put(name, "", FileKind::kDirectory);
    board.system.put(std::string(name) + "/inside", "x");
    ASSERT_EQ(board.night(), 0);
    EXPECT_FALSE(board.system.exists(name));
    expect_nights_count_every_line_once(board);
  }
}

TEST(Night, ARecoveryWhoseLogsCannotMoveSaysSoAndEndsWithOne) {
  // Cut off before its kept log moved up; the next night's recovery cannot
  // move it either: it says so, goes on with its own night, and ends with 1.
  Board board;
  board.boxed = true;
  ASSERT_EQ(board.night(), 0);
  board.write_calls(2);
  ASSERT_TRUE(board.cut_off_at("rename ACTIVITY.LOG.0 ACTIVITY.LOG.1"));
  board.system.fails = [](const std::string& call) {
    return call == "rename ACTIVITY.LOG.0 ACTIVITY.LOG.1";
  };
  board.write_calls(1);
  EXPECT_EQ(board.night(), 1);
  board.system.fails = nullptr;
  auto nights = history_nights(board.system);
  ASSERT_GE(nights.size(), 2u);
  bool said = false;
  for (const auto& night : nights) {
    said = said || night[16].find(
                       "the last night: the old logs could not all be moved up: an "
                       "injected fault") != std::string::npos;
  }
  EXPECT_TRUE(said);
  expect_nights_count_every_line_once(board);
}

TEST(Night, ARunWhoseEndCannotBeLearnedIsABadNight) {
  // Started with SIGCHLD ignored, the system takes the run's end away: the
  // night cannot know how kestiv ended, and counts nothing.
  Board board;
  board.boxed = true;
  board.system.wait_error = "No child processes";
  EXPECT_EQ(board.night(), 1);
  board.system.wait_error.clear();
  auto nights = history_nights(board.system);
  ASSERT_EQ(nights.size(), 1u);
  EXPECT_EQ(nights[0][16].find("kestiv-nightly: the end of kestiv's run could not be learned "
                               "(No child processes)"),
            0u);
  EXPECT_EQ(board.system.data("KESTIV.BBS"), "calls 0\r\n");
  EXPECT_FALSE(board.system.exists(kStateFile));
  expect_nights_count_every_line_once(board);
}

TEST(Night, EachLogIsReadAsKestivReadsItAlone) {
  struct Case {
    const char* what;
    std::function<void(Board&)> between;  // after the first night
  };
  const Case cases[] = {
      // Lines ended by carriage returns alone: the last one's end is known
      // once the log has stood still, and it is counted before the log
      // moves up.
      {"a log of carriage returns",
       [](Board& b) {
         b.system.file("ACTIVITY.LOG.0")->data =
             "[18:05:36] - Ann logged on\r[18:07:00] - Bo logged on\r";
         b.written += 2;
       }},
      // A byte 26 in the counted log's late lines ends that log's data
      // only: the lines of ACTIVITY.LOG after it are counted all the same.
      {"a byte 26 in the late lines",
       [](Board& b) {
         b.system.append_line("ACTIVITY.LOG.0", std::string(kCall) + "\x1a" + "junk\r\n");
         ++b.written;
         b.write_calls(3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.boxed = true;
    ASSERT_EQ(board.night(), 0);
    c.between(board);
    for (int night = 1; night <= 3; ++night) {
      ASSERT_EQ(board.night(), 0) << night;
      board.write_calls(1);
    }
    ASSERT_EQ(board.night(), 0);
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
    EXPECT_TRUE(board.system.exists("ACTIVITY.LOG.1"));
  }
}

TEST(Night, ABoardWithoutBulletinsHasThemMadeAndHeldForTheRun) {
  // A run of kestiv started by hand meanwhile finds them locked (70)
  // instead of making one that the night would then replace; a bad night
  // takes them away again.
  for (int status : {0, 57}) {
    SCOPED_TRACE(status);
    Board board;
    board.boxed = true;
    board.boxed = true;
    for (const char* bulletin : kBulletins) board.system.names.erase(bulletin);
    bool held = false;
    board.system.kestiv = [&](MemoryNight& m) {
      held = m.held_locked("KESTIV.BBS") && m.held_locked("KESTIV.SCR");
      return status == 0 ? count_calls(m, false) : status;
    };
    EXPECT_EQ(board.night(), status);
    EXPECT_TRUE(held);
    EXPECT_EQ(board.system.exists("KESTIV.BBS"), status == 0);
    EXPECT_EQ(board.system.exists("KESTIV.SCR"), status == 0);
    if (status == 0) {
      EXPECT_EQ(board.system.data("KESTIV.BBS"), "calls 3\r\n");
    }
  }
}

TEST(Night, FinishingACutOffNightKeepsTheSizesItDecidedOn) {
  // Cut off once its logs moved: a writer that held the counted log adds
  // a line to it. The next night finishes the cut-off one with the sizes
  // its record holds, so the log grew since it was counted: it stands
  // another night as ACTIVITY.LOG.0, and its late line is counted.
  Board board;
  board.boxed = true;
  ASSERT_EQ(board.night(), 0);
  board.write_calls(2);
  int late = board.system.open_writer(kActivityLog);
  ASSERT_TRUE(board.cut_off_at("rename KESTIV-NIGHTLY.STATE.NEW KESTIV-NIGHTLY.STATE"));
  board.system.append(late, kCall);
  ++board.written;
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  EXPECT_EQ(board.system.data("ACTIVITY.LOG.0"), std::string(kCall) + kCall + kCall);
  board.system.append(late, kCall);
  ++board.written;
  board.system.close_writer(late);
  expect_nights_count_every_line_once(board);
}

enum class Fault { kFails, kLasts, kCutOff };

// A night that fails at one call (or from it on, as a disk gone bad), or is
// cut off there, amid writers: one that opened the log before the night,
// writes near its end and again during the next night, and others that
// write a line at every seventh call. Then nights as usual. Whatever the
// call, every line is counted once, both bulletins show the same nights
// and no line is moved or copied between the logs; the trend pair is both
// old or both new; every line printed is in the history once, in order.
// `file_system` gives the board's file system what it lacks; its nights
// make more calls, and the sweep goes on to the last.
void sweep(bool windows, Fault fault, Start start = Start::kAfterAGoodNight,
           const std::function<void(MemoryNight&)>& file_system = {},
           const std::vector<std::string>& nodes = {}) {
  int calls = calls_of_a_night(windows, start, nodes) + (file_system ? 40 : 0);
  ASSERT_GT(calls, 20);
  for (int at = 1; at <= calls; ++at) {
    Board board(3, nodes);
    board.system.windows = windows;
    if (file_system) file_system(board.system);
    board.boxed = true;
    start_board(board, start);
    std::string trend_before[2] = {board.system.data(kTrendPlainName),
                                   board.system.data(kTrendColourName)};
    int late = board.system.open_writer(board.log(board.log_count() - 1));
    int first = board.system.calls;
    board.system.before_call = [&](int call) {
      if ((call - first) % 7 == 0) board.write_calls(1);
      if (call - first == calls - 3) {
        board.system.append(late, kCall);
        ++board.written;
      }
    };
    (fault == Fault::kCutOff ? board.system.crash_at : board.system.fail_at) = first + at;
    board.system.fault_lasts = fault == Fault::kLasts;
    std::vector<std::string> said;
    try {
      night_said(board, said);
      // One fault is taken back; a disk gone bad may leave the pair split
      // (and the night says so) until the next night.
      if (fault == Fault::kFails) {
        EXPECT_EQ(board.system.data("KESTIV.BBS"), board.system.data("KESTIV.SCR"));
        EXPECT_EQ(board.system.data(kTrendPlainName) == trend_before[0],
                  board.system.data(kTrendColourName) == trend_before[1])
            << "the trend pair split";
      }
    } catch (const MemoryNight::Crash&) {
      board.system.restart();
    }
    const char* how = fault == Fault::kCutOff  ? "cut off at "
                      : fault == Fault::kLasts ? "failing from "
                                               : "failing ";
    std::size_t index = static_cast<std::size_t>(first + at - 1);
    if (index >= board.system.log.size()) break;  // a night with fewer calls: none left
    SCOPED_TRACE(how + board.system.log[index] + " (call " + std::to_string(at) + ")");
    board.system.before_call = nullptr;
    board.system.fail_at = board.system.crash_at = 0;
    board.system.fault_lasts = false;
    for (int night = 2; night <= 5; ++night) {
      if (night < 4) board.write_calls(2);
      ASSERT_EQ(night_said(board, said), 0) << "night " << night;
      EXPECT_EQ(board.system.data("KESTIV.BBS"), board.system.data("KESTIV.SCR"));
      if (night == 2) {
        // The writer that held the log across both nights.
        board.system.append(late, kCall);
        ++board.written;
        board.system.close_writer(late);
      }
    }
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
    EXPECT_EQ(calls_in_logs(board.system), board.written);
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
    EXPECT_FALSE(board.system.exists(kWaitingLines));
    // No log under two names: a move left halfway is finished.
    for (const auto& [name, file] : board.system.names) {
      if (is_log_name(name)) {
        EXPECT_EQ(file->names, 1) << name;
      }
    }
    // Each good night once in the history, whatever the call, and the
    // trend bulletin the history gives.
    EXPECT_EQ(calls_in_history(board.system), board.written);
    expect_trend_agrees_with_the_history(board.system);
    expect_every_line_said_in_the_history(board.system, said, fault == Fault::kCutOff,
                                          fault == Fault::kLasts);
    if (start == Start::kEarlierHistory) {
      EXPECT_NE(board.system.data(kNightlyLog).find("an earlier night"), std::string::npos);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(Night, EveryCallFailingInTurnLosesAndRepeatsNothing) {
  sweep(false, Fault::kFails);
}

TEST(Night, EveryCallFailingForGoodFromItOnLosesAndRepeatsNothing) {
  sweep(false, Fault::kLasts);
}

TEST(Night, ANightCutOffAtEveryCallLosesAndRepeatsNothing) {
  sweep(false, Fault::kCutOff);
}

TEST(Night, OnABoardOfThreeNodesEveryCallFailingOrCutOffLosesAndRepeatsNothing) {
  for (Start start : {Start::kAfterAGoodNight, Start::kFirstNight}) {
    for (Fault fault : {Fault::kFails, Fault::kLasts, Fault::kCutOff}) {
      sweep(false, fault, start, {}, kThreeNodes);
    }
  }
  for (Fault fault : {Fault::kFails, Fault::kCutOff}) {
    sweep(true, fault, Start::kAfterAGoodNight, {}, kThreeNodes);
  }
}

TEST(Night, OnWindowsEveryCallFailingOrCutOffLosesAndRepeatsNothing) {
  for (Fault fault : {Fault::kFails, Fault::kLasts, Fault::kCutOff}) sweep(true, fault);
}

TEST(Night, AFirstNightFailingOrCutOffAtEveryCallLosesAndRepeatsNothing) {
  // With no history yet, and with one an earlier kind left, which the
  // night writes anew.
  for (Start start : {Start::kFirstNight, Start::kEarlierHistory}) {
    for (Fault fault : {Fault::kFails, Fault::kLasts, Fault::kCutOff}) sweep(false, fault, start);
  }
}

TEST(Night, WhereTheFileSystemKeepsNoBirthTimesNothingIsLostOrRepeated) {
  for (Fault fault : {Fault::kFails, Fault::kCutOff}) {
    sweep(false, fault, Start::kAfterAGoodNight, [](MemoryNight& m) { m.stamps = false; });
  }
}

TEST(Night, WhereRenamesCannotRefuseToReplaceANightCutOffAnywhereCountsOnce) {
  // A move is a second name and the first one's removal: a night killed
  // between the two leaves one log under two names, which the next night
  // makes one.
  for (Fault fault : {Fault::kFails, Fault::kCutOff}) {
    sweep(false, fault, Start::kAfterAGoodNight,
          [](MemoryNight& m) { m.no_replace_renames = false; });
  }
}

TEST(Night, ANewLogAtTheNumberOfARemovedOneIsCountedFromItsStart) {
  // A file system that numbers a new file with the number a removed one
  // left free: the sysop removes the logs between nights, and the board's
  // next log takes the number of the one the state tracks. Without birth
  // times (ext4 with 128-byte inodes) the number alone would have it
  // counted from where the old one stopped; it is counted from its start.
  for (bool stamps : {false, true}) {
    SCOPED_TRACE(stamps ? "with birth times" : "without birth times");
    Board board;
    board.boxed = true;
    board.system.stamps = stamps;
    board.system.reuses_indexes = true;
    ASSERT_EQ(board.night(), 0);
    std::uint64_t tracked = board.system.file(kCountedLog)->index;
    board.system.names.erase(kActivityLog);
    board.system.names.erase(kCountedLog);
    board.system.sync_everything();
    for (int minute = 0; minute < 4; ++minute) {
      board.system.append_line(kActivityLog, "[19:0" + std::to_string(minute) +
                                                 ":00] - Mary Richards logged on at 2400 baud\r\n");
    }
    ASSERT_EQ(board.system.file(kActivityLog)->index, tracked);
    ASSERT_EQ(board.night(), 0);
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), 3 + 4);
    board.write_calls(1);
    ASSERT_EQ(board.night(), 0);
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), 3 + 4 + 1);
  }
}

// Under the sanitizers, every night costs ten times as much: the sweep of
// cuts and faults takes every second call of the night after.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCrossStride = 2;
#else
constexpr int kCrossStride = 1;
#endif

// Cut off at call N, and the night after it, which finishes or drops what
// N left, failing at its call M: for every N and M, the nights that follow
// count every line once, in both bulletins and in the history.
void cross_sweep(const std::vector<std::string>& nodes, int stride) {
  int calls = calls_of_a_night(false, Start::kAfterAGoodNight, nodes);
  // Cut off before its record is named, a night leaves nothing to finish,
  // and the next is as any failing night (the sweeps above): the cuts
  // start at the record's name.
  int record_named = 0;
  {
    Board probe(3, nodes);
    ASSERT_EQ(probe.night(Board::rotating(kSweepKeep, true)), 0);
    probe.write_calls(2);
    std::size_t first = probe.system.log.size();
    ASSERT_EQ(probe.night(Board::rotating(kSweepKeep, true)), 0);
    for (std::size_t i = first; i < probe.system.log.size() && !record_named; ++i) {
      if (probe.system.log[i] == "rename KESTIV-NIGHTLY.TMP/COMMIT.NEW KESTIV-NIGHTLY.TMP/COMMIT") {
        record_named = static_cast<int>(i - first) + 1;
      }
    }
    ASSERT_GT(record_named, 0);
  }
  for (int cut = record_named; cut <= calls; ++cut) {
    for (int at = 1;; at += stride) {
      Board board(3, nodes);
      board.boxed = true;
      // The clock crosses midnight during the nights, and the night after
      // the cut comes a day later.
      board.system.clock_start = 23 * 3600 + 59 * 60 + 50;
      ASSERT_EQ(board.night(Board::rotating(kSweepKeep, true)), 0);
      board.write_calls(2);
      board.system.crash_at = board.system.calls + cut;
      try {
        board.night(Board::rotating(kSweepKeep, true));
      } catch (const MemoryNight::Crash&) {
        board.system.restart();
      }
      std::string cut_at = board.system.log.at(board.system.crash_at - 1);
      board.system.crash_at = 0;
      board.system.clock_start += 24 * 3600;
      board.write_calls(1);
      int first = board.system.calls;
      board.system.fail_at = first + at;
      board.night(Board::rotating(kSweepKeep, true));
      bool past_the_end = board.system.calls < first + at;
      SCOPED_TRACE("cut off at " + cut_at + ", then failing " +
                   (past_the_end ? std::string("nothing") : board.system.log.at(first + at - 1)));
      board.system.fail_at = 0;
      // Two nights: the first finishes what is left, the second shows it
      // stays so.
      expect_nights_count_every_line_once(board, kSweepKeep, true, 2);
      if (past_the_end || ::testing::Test::HasFailure()) break;
    }
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(Night, ANightCutOffAndTheNextFailingAtAnyCallLoseAndRepeatNothing) {
  cross_sweep({}, kCrossStride);
}

TEST(Night, OnABoardOfThreeNodesANightCutOffAndTheNextFailingLoseAndRepeatNothing) {
  // Every third call of the night after (the nodes' calls come in threes).
  cross_sweep(kThreeNodes, 2 * kCrossStride + 1);
}

}  // namespace

namespace {

TEST(Night, AFreshNightWithNoNewLineKeepsTheBulletinsAndSaysSo) {
  // The guide's night run again by hand the morning after, or a second job
  // at the same hour: nothing new to count, and the callers keep last
  // night's bulletins, byte for byte, the same files; the night is good,
  // its line in the history says so, and the next night counts on. Where
  // it is cut off anywhere, the night after finishes it so.
  NightOptions options = Board::rotating(3, true);
  options.fresh = true;
  int calls = 0;
  {
    Board probe;
    ASSERT_EQ(probe.night(options), 0);
    int before = probe.system.calls;
    ASSERT_EQ(probe.night(options), 0);
    calls = probe.system.calls - before;
  }
  for (int cut = 0; cut <= calls; ++cut) {
    SCOPED_TRACE("cut off at call " + std::to_string(cut) + " of the second run");
    Board board;
    board.boxed = true;
    ASSERT_EQ(board.night(options), 0);
    const auto bbs = board.system.file("KESTIV.BBS");
    const auto scr = board.system.file("KESTIV.SCR");
    const std::string shown[2] = {bbs->data, scr->data};
    EXPECT_EQ(counted_calls(shown[0]), 3);
    if (cut > 0) {
      board.system.crash_at = board.system.calls + cut;
      try {
        board.night(options);
      } catch (const MemoryNight::Crash&) {
        board.system.restart();
      }
      board.system.crash_at = 0;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(board.night(options), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(board.system.file("KESTIV.BBS"), bbs);
    EXPECT_EQ(board.system.file("KESTIV.SCR"), scr);
    EXPECT_EQ(bbs->data, shown[0]);
    EXPECT_EQ(scr->data, shown[1]);
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
    // The night's line: status 0, no calls, and why the bulletins stand.
    auto nights = history_nights(board.system);
    ASSERT_GE(nights.size(), 2u);
    EXPECT_EQ(nights.back()[1], "0");
    EXPECT_EQ(nights.back()[2], "0");
    EXPECT_NE(nights.back()[16].find("no new log line since the last good night; the bulletins "
                                     "are as they were"),
              std::string::npos)
        << nights.back()[16];
    expect_trend_agrees_with_the_history(board.system);
    // New lines: the next night's bulletins hold them, each line once.
    board.write_calls(2);
    ASSERT_EQ(board.night(options), 0);
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), 2);
    EXPECT_EQ(board.system.data("KESTIV.SCR"), board.system.data("KESTIV.BBS"));
    EXPECT_EQ(calls_in_history(board.system), board.written);
    EXPECT_EQ(calls_in_logs(board.system), board.written);
    expect_trend_agrees_with_the_history(board.system);
    if (::testing::Test::HasFailure()) break;
  }
  // A board without its bulletins gets the pair, of nothing, and so does
  // one with only one of them; without --fresh a night appends as ever.
  for (const char* missing : {"KESTIV.BBS", "KESTIV.SCR"}) {
    Board board(0);
    board.system.names.erase(missing);
    ASSERT_EQ(board.night(options), 0);
    EXPECT_EQ(board.system.data("KESTIV.BBS"), "calls 0\r\n");
    EXPECT_EQ(board.system.data("KESTIV.SCR"), "calls 0\r\n");
  }
  Board appending;
  ASSERT_EQ(appending.night(), 0);
  ASSERT_EQ(appending.night(), 0);
  EXPECT_EQ(appending.system.data("KESTIV.BBS"), "calls 0\r\ncalls 3\r\ncalls 0\r\n");
}

TEST(Night, AMonthOfTheGuidesNightsChartsEachDaysCallsUnderThatDay) {
  // 30 days from 2026-12-25 over a year's end, the guide's night at 04:30
  // with --fresh --rotate 30 --trend, callers each evening: two nights fail,
  // one is missed (the machine was off), one is run again by hand at 09:40
  // after two calls that morning, and one again at once, with nothing new.
  // Each bar stands under the day its calls were made, as counted here;
  // the uncounted days have no figures, and the day after holds both.
  NightOptions options = Board::rotating(30, true);
  options.fresh = true;
  Board board(0);
  board.boxed = true;
  const std::set<int> failing = {6, 22}, missed = {13};
  const int by_hand = 17, at_once = 25;
  auto evening = [](int day) { return 3 + (day * 5) % 7; };
  auto night_at = [&](int day, int seconds) {
    board.system.clock_start = day * 24 * 3600 + seconds;
    board.system.clock_readings = 0;
    return board.night(options);
  };
  std::map<int, int> made;
  for (int day = 0; day <= 30; ++day) {
    SCOPED_TRACE("day " + std::to_string(day));
    if (failing.count(day)) {
      board.system.kestiv = [](MemoryNight&) { return 53; };
      testing::internal::CaptureStdout();
      EXPECT_EQ(night_at(day, 4 * 3600 + 1800), 53);
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                "kestiv-nightly: kestiv ended with status 53 in /srv/bbs\n");
      board.system.kestiv = [&board](MemoryNight& m) { return count_calls(m, board.boxed); };
    } else if (!missed.count(day)) {
      EXPECT_EQ(night_at(day, 4 * 3600 + 1800), 0);
    }
    if (day == at_once) {
      std::string shown = board.system.data("KESTIV.BBS");
      EXPECT_EQ(night_at(day, 4 * 3600 + 1860), 0);
      EXPECT_EQ(board.system.data("KESTIV.BBS"), shown);
    }
    if (day == by_hand) {
      board.write_calls(2);
      made[day] += 2;
      EXPECT_EQ(night_at(day, 9 * 3600 + 2400), 0);
    }
    if (day == 30) break;
    board.write_calls(evening(day));
    made[day] += evening(day);
  }
  expect_trend_agrees_with_the_history(board.system);
  auto days = days_of_the_history(board.system);
  ASSERT_TRUE(days);
  for (int day = 0; day < TrendDays::kDays; ++day) {
    SCOPED_TRACE("day " + std::to_string(day) + ", " + days->date(day));
    bool uncounted = failing.count(day + 1) || missed.count(day + 1);
    bool after_uncounted = failing.count(day) || missed.count(day);
    int want = uncounted ? 0 : made[day] + (after_uncounted ? made[day - 1] : 0);
    EXPECT_EQ(days->day(day).calls, static_cast<std::uint64_t>(want));
    EXPECT_EQ(days->day(day).good_nights == 0, uncounted);
    EXPECT_EQ(days->day(day).more_than_a_day, after_uncounted);
  }
  EXPECT_EQ(days->date(0), "2026-12-25");
  EXPECT_EQ(days->date(TrendDays::kDays - 1), "2027-01-23");
  EXPECT_EQ(calls_in_history(board.system), board.written);
}

}  // namespace
