#include "nightly/night_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "nightly/board_files.h"
#include "support/memory_night.h"

namespace {

const char kHeading[] =
    "Date and time,Status,Total Calls,Sysop Paged,New Mail Read,Marked Mail Read,Total Msgs "
    "Left,Arcs/ZIPs Viewed,Total No. of DL's,Total Uploads,New Files Searched,Viewed File "
    "Stats,DL Ratio Warnings,Average CPS Rate,Doors Entered,Bulletins Read,Line";

const BulletinFigures kFigures = {"60", "17", "33", "19",      "18",  "8",  "27",
                                  "10", "30", "12", "%123456", "297", "21", "% 1234E+07"};

TEST(NightHistory, LinesHoldTheNightAsASpreadsheetReadsIt) {
  EXPECT_EQ(history_heading(), kHeading);
  struct Case {
    const char* what;
    std::string line;
    const char* expected;
  };
  const Case cases[] = {
      {"a good night", history_line("2026-12-25 03:00:01", 0, &kFigures, ""),
       "2026-12-25 03:00:01,0,60,17,33,19,18,8,27,10,30,12,123456,297,21,12340000000,"},
      {"a bad night", history_line("2026-12-26 03:00:02", 70, nullptr, "kestiv-nightly: x, y"),
       "2026-12-26 03:00:02,70,,,,,,,,,,,,,,,\"kestiv-nightly: x, y\""},
      {"quotes doubled", history_line("2026-12-26 03:00:02", 1, nullptr, "a \"b\""),
       "2026-12-26 03:00:02,1,,,,,,,,,,,,,,,\"a \"\"b\"\"\""},
      {"bytes outside ASCII", history_line("2026-12-26 03:00:02", 1, nullptr, "Caf\xc3\xa9\r\n\t"),
       "2026-12-26 03:00:02,1,,,,,,,,,,,,,,,\"Caf?????\""},
      {"no status", history_line("2026-12-26 03:00:02", -1, nullptr, "old"),
       "2026-12-26 03:00:02,,,,,,,,,,,,,,,,\"old\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
}

struct Board {
  MemoryNight system;
  const std::string line = history_line("2026-12-27 03:00:00", 0, &kFigures, "");
  // Where a committed night marks a history written anew.
  Board() { system.put("TMP", "", FileKind::kDirectory); }
  bool add() {
    std::string why;
    return add_to_history(system, line, &why);
  }
};

const std::string kHead = std::string(kHeading) + "\r\n";

TEST(NightHistory, FiguresOfTheEarlierFormAreWrittenAsPlainNumbersWhenTheHistoryIsWrittenAnew) {
  // Past the limit the history is written anew: a night's figures past the
  // count field, as an earlier night wrote them, come out as numbers; what
  // a night said stays as it was.
  std::string old = "2026-12-20 03:00:00,0,%385800,1,2,3,4,5,6,7,8,9,10,11,% 1234E+07,13,\"a, %1\"";
  EXPECT_EQ(with_plain_figures(old),
            "2026-12-20 03:00:00,0,385800,1,2,3,4,5,6,7,8,9,10,11,12340000000,13,\"a, %1\"");
  EXPECT_EQ(with_plain_figures("2026-12-20 03:00:00,1,,,,,,,,,,,,,,,\"x\""),
            "2026-12-20 03:00:00,1,,,,,,,,,,,,,,,\"x\"");
}

TEST(NightHistory, ALineIsAddedUnderTheHeadingAndOldKindsAreConverted) {
  const std::string good = history_line("2026-12-27 03:00:00", 0, &kFigures, "");
  const std::string earlier = history_line("2026-12-26 03:00:00", 1, nullptr, "a bad night");
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"a first night", "", kHead + good + "\r\n"},
      {"a later night", kHead + "x,1\r\n", kHead + "x,1\r\n" + good + "\r\n"},
      {"bad nights of the earlier kind",
       "2026-12-20 03:00:01  kestiv-nightly: KESTIV.SCR is locked in C:\\BBS\r\n"
       "a line of no kind\r\n\r\n",
       kHead +
           "2026-12-20 03:00:01,,,,,,,,,,,,,,,,\"kestiv-nightly: KESTIV.SCR is locked in "
           "C:\\BBS\"\r\n" +
           ",,,,,,,,,,,,,,,,\"a line of no kind\"\r\n" + good + "\r\n"},
      {"a history whose heading was lost", earlier + "\r\n",
       kHead + earlier + "\r\n" + good + "\r\n"},
      {"a last line without its end", kHead + "x,1", kHead + "x,1\r\n" + good + "\r\n"},
  };
  for (const Case& c : cases) {
    Board board;
    if (!c.before.empty()) board.system.put(kNightlyLog, c.before);
    ASSERT_TRUE(board.add()) << c.what;
    EXPECT_EQ(board.system.data(kNightlyLog), c.after) << c.what;
  }
}

TEST(NightHistory, ANightsLineIsAppendedAndReadsNothingElse) {
  // A history of this kind is appended to: a night reads its heading and
  // nothing of the nights before, whatever their number.
  Board board;
  std::string nights = kHead;
  for (int i = 0; i < 5000; ++i) nights += "2026-01-01 03:00:00,0,,,,,,,,,,,,,,,\r\n";
  board.system.put(kNightlyLog, nights);
  ASSERT_TRUE(board.add());
  EXPECT_EQ(board.system.data(kNightlyLog), nights + board.line + "\r\n");
  for (const std::string& call : board.system.log) {
    EXPECT_NE(call.rfind("rename", 0), 0u) << "written anew: " << call;
  }
}

TEST(NightHistory, PastTheLimitTheLastNightsAreKept) {
  // Trimmed only once past kHistoryRewriteAt nights, and then to exactly
  // the last kHistoryNights; a history shorter than that stays as it is.
  auto history_of = [](std::size_t nights) {
    std::string text = kHead;
    for (std::size_t i = 0; i < nights; ++i) {
      text += "2026-01-01 03:00:00,0,,,,,,,,,,,,,,,\"night " + std::to_string(i) + "\"\r\n";
    }
    return text;
  };
  for (std::size_t nights : {kHistoryNights, kHistoryRewriteAt}) {
    Board board;
    board.system.put(kNightlyLog, history_of(nights));
    std::string why;
    ASSERT_TRUE(trim_history(board.system, &why)) << why;
    EXPECT_EQ(board.system.data(kNightlyLog), history_of(nights)) << nights;
  }
  Board board;
  std::string full = history_of(kHistoryRewriteAt + 1);
  board.system.put(kNightlyLog, full)->mode = 0640;
  std::string why;
  ASSERT_TRUE(trim_history(board.system, &why)) << why;
  std::string first_kept =
      "\"night " + std::to_string(kHistoryRewriteAt + 1 - kHistoryNights) + "\"";
  std::string kept = board.system.data(kNightlyLog);
  EXPECT_EQ(kept, kHead + full.substr(full.rfind("\r\n", full.find(first_kept)) + 2));
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), static_cast<long>(kHistoryNights + 1));
  EXPECT_EQ(board.system.file(kNightlyLog)->mode, 0640u);
  EXPECT_FALSE(board.system.exists("KESTIV-NIGHTLY.LOG.NEW"));
}

TEST(NightHistory, TheHistoryIsTheBoardOwnersWithItsPermissions) {
  // A first history takes the plain bulletin's permission bits, a later one
  // keeps its own.
  Board board;
  board.system.put(kBulletins[0], "")->mode = 0640;
  ASSERT_TRUE(board.add());
  EXPECT_EQ(board.system.file(kNightlyLog)->mode, 0640u);
  board.system.file(kNightlyLog)->mode = 0600;
  board.system.file(kNightlyLog)->data += "more\r\n";
  std::string other = history_line("2026-12-28 03:00:00", 0, &kFigures, "");
  std::string why;
  ASSERT_TRUE(add_to_history(board.system, other, &why));
  EXPECT_EQ(board.system.file(kNightlyLog)->mode, 0600u);
  EXPECT_EQ(board.system.data(kNightlyLog), kHead + board.line + "\r\nmore\r\n" + other + "\r\n");
}

TEST(NightHistory, WhatStandsAtItsNamesIsNeverFollowed) {
  // A link or a pipe at either name is replaced itself, unread; a directory
  // at the history's name is refused, and one at the name of the history
  // being written is the night's own leftover.
  for (FileKind kind : {FileKind::kLink, FileKind::kPipe, FileKind::kDirectory}) {
    for (const char* name : {kNightlyLog, "KESTIV-NIGHTLY.LOG.NEW"}) {
      if (kind == FileKind::kDirectory && name == kNightlyLog) continue;
      Board board;
      board.system.put(name, "/etc/shadow", kind);
      ASSERT_TRUE(board.add()) << name;
      EXPECT_EQ(board.system.data(kNightlyLog), kHead + board.line + "\r\n") << name;
      EXPECT_FALSE(board.system.exists("KESTIV-NIGHTLY.LOG.NEW"));
    }
  }
  Board board;
  board.system.put(kNightlyLog, "", FileKind::kDirectory);
  std::string why;
  EXPECT_FALSE(add_to_history(board.system, board.line, &why));
  EXPECT_EQ(why, "it is a directory");
}

TEST(NightHistory, ACommittedLineGoesInOnceAtTheSizeTheRecordHolds) {
  struct Case {
    const char* what;
    std::string before;  // the history when the record was made
    std::string now;     // when the step is done, again
    std::string after;
  };
  const std::string old = kHead + "2026-12-26 03:00:00,0,,,,,,,,,,,,,,,\r\n";
  const std::string line = history_line("2026-12-27 03:00:00", 0, &kFigures, "");
  const std::string bad = "2026-12-27 03:00:09,1,,,,,,,,,,,,,,,\"x\"\r\n";
  const Case cases[] = {
      {"not yet added", old, old, old + line + "\r\n"},
      {"added already", old, old + line + "\r\n", old + line + "\r\n"},
      // Two nights within a second with the same figures: each its own.
      {"the same line before it", old + line + "\r\n", old + line + "\r\n",
       old + line + "\r\n" + line + "\r\n"},
      {"cut off mid-line", old, old + line.substr(0, 20), old + line + "\r\n"},
      {"a bad night's line after it", old, old + bad, old + line + "\r\n"},
  };
  for (const Case& c : cases) {
    for (int times : {1, 2}) {
      Board board;
      board.system.put(kNightlyLog, c.before);
      std::optional<std::uint64_t> size;
      std::string why;
      ASSERT_TRUE(history_size_for_record(board.system, size, &why));
      ASSERT_EQ(size, c.before.size());
      board.system.file(kNightlyLog)->data = c.now;
      for (int i = 0; i < times; ++i)
        ASSERT_TRUE(put_in_history(board.system, line, size, "TMP/READY", &why));
      EXPECT_EQ(board.system.data(kNightlyLog), c.after) << c.what;
    }
  }
}

TEST(NightHistory, AFailingOrCutOffAdditionLeavesTheHistoryWholeAndIsDoneOnceAgain) {
  // As a committed night adds it, and adds it again when finished again;
  // for a history of this kind, and for one written anew.
  const std::string old = kHead + "2026-12-26 03:00:00,0,,,,,,,,,,,,,,,\r\n";
  for (const std::string& before : {old, std::string("2026-12-20 03:00:01  old kind\r\n")}) {
    Board probe;
    probe.system.put(kNightlyLog, before);
    std::optional<std::uint64_t> size;
    std::string why;
    ASSERT_TRUE(history_size_for_record(probe.system, size, &why));
    ASSERT_TRUE(put_in_history(probe.system, probe.line, size, "TMP/READY", &why));
    const std::string after = probe.system.data(kNightlyLog);
    int calls = probe.system.calls;
    for (int at = 1; at <= calls; ++at) {
      for (bool crash : {false, true}) {
        SCOPED_TRACE((crash ? "cut off at call " : "failing call ") + std::to_string(at));
        Board board;
        board.system.put(kNightlyLog, before);
        ASSERT_TRUE(history_size_for_record(board.system, size, &why));
        board.system.calls = 0;
        (crash ? board.system.crash_at : board.system.fail_at) = at;
        bool added = false;
        try {
          added = put_in_history(board.system, board.line, size, "TMP/READY", &why);
        } catch (const MemoryNight::Crash&) {
          board.system.restart();
        }
        std::string now = board.system.data(kNightlyLog);
        // Never torn for good: the old history, or the new one.
        EXPECT_TRUE(crash || now == before || now == after) << now;
        EXPECT_TRUE(!added || now == after);
        // Tried again, the line is there once.
        board.system.fail_at = board.system.crash_at = 0;
        ASSERT_TRUE(put_in_history(board.system, board.line, size, "TMP/READY", &why));
        EXPECT_EQ(board.system.data(kNightlyLog), after);
        EXPECT_FALSE(board.system.exists("KESTIV-NIGHTLY.LOG.NEW"));
      }
    }
  }
}

}  // namespace
