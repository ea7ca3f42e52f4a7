/*
 * Checks the nightly history first as text, then as a file on a board held in memory. The text
 * tests give history_line a night's time, status, figures and message, and history_with an old
 * text, and compare the whole result. The file tests go through add_to_history and look at the
 * mode and contents of what it leaves. The last one puts a fault at one call after another and
 * then tries again, so it leans on the rule shown by the test before it: given the same earlier
 * identity, a line goes in once.
 */
#include "nightly/night_history.h"

#include <gtest/gtest.h>

#include "nightly/board_files.h"
#include "support/memory_night.h"

namespace {

// The 17 column names are spelled out here rather than taken from history_heading(), so a renamed,
// dropped or moved column fails a test.
const char kHeading[] =
    "Date and time,Status,Total Calls,Sysop Paged,New Mail Read,Marked Mail Read,Total Msgs "
    "Left,Arcs/ZIPs Viewed,Total No. of DL's,Total Uploads,New Files Searched,Viewed File "
    "Stats,DL Ratio Warnings,Average CPS Rate,Doors Entered,Bulletins Read,Line";

// Fourteen figures as text, in column order from Total Calls to Bulletins Read. "%123456" and "%
// 1234E+07" are not plain numbers and must reach the line unchanged.
const BulletinFigures kFigures = {"60", "17", "33", "19",      "18",  "8",  "27",
                                  "10", "30", "12", "%123456", "297", "21", "% 1234E+07"};

TEST(NightHistory, LinesHoldTheNightAsASpreadsheetReadsIt) {
  EXPECT_EQ(history_heading(), kHeading);
  struct Case {
    const char* what;
    std::string line;
    const char* expected;
  };
  // Each expected line has 16 commas outside its message, so the columns stay aligned: with null
  // figures the 14 fields between status and message are empty, and a status of -1 leaves its own
  // field empty. An empty message gets no quotes. In the fourth case the two bytes of the accented
  // letter and then \r, \n and \t become five question marks, so a message cannot break its line
  // in two.
  const Case cases[] = {
      {"a good night", history_line("2026-12-25 03:00:01", 0, &kFigures, ""),
       "2026-12-25 03:00:01,0,60,17,33,19,18,8,27,10,30,12,%123456,297,21,% 1234E+07,"},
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

TEST(NightHistory, ALineIsAddedUnderTheHeadingAndOldKindsAreConverted) {
  const std::string good = history_line("2026-12-27 03:00:00", 0, &kFigures, "");
  const std::string earlier = history_line("2026-12-26 03:00:00", 1, nullptr, "a bad night");
  const std::string head = std::string(kHeading) + "\r\n";
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // Under a standing heading the old lines stay as they are, even "x,1". Without one, a line
  // already in the present form is kept, a time followed by two spaces is split into the first and
  // last columns, and other text goes whole into the last column with no time. The blank line is
  // dropped.
  const Case cases[] = {
      {"a first night", "", head + good + "\r\n"},
      {"a later night", head + "x,1\r\n", head + "x,1\r\n" + good + "\r\n"},
      {"bad nights of the earlier kind",
       "2026-12-20 03:00:01  kestiv-nightly: KESTIV.SCR is locked in C:\\BBS\r\n"
       "a line of no kind\r\n\r\n",
       head +
           "2026-12-20 03:00:01,,,,,,,,,,,,,,,,\"kestiv-nightly: KESTIV.SCR is locked in "
           "C:\\BBS\"\r\n" +
           ",,,,,,,,,,,,,,,,\"a line of no kind\"\r\n" + good + "\r\n"},
      {"a history whose heading was lost", earlier + "\r\n",
       head + earlier + "\r\n" + good + "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(history_with(c.before, good), c.after) << c.what;
    EXPECT_TRUE(history_holds(c.after, good)) << c.what;
    EXPECT_FALSE(history_holds(c.before, good)) << c.what;
  }
}

TEST(NightHistory, TheOldestNightsGoPastTheLimit) {
  std::string text = history_heading() + "\r\n";
  // The history is now exactly full, so adding one night must push out night 0 and nothing else.
  for (std::size_t i = 0; i < kHistoryNights; ++i) text += "night " + std::to_string(i) + "\r\n";
  std::string kept = history_with(text, "tonight");
  EXPECT_EQ(kept.find("night 0\r\n"), std::string::npos);
  EXPECT_EQ(kept,
            history_heading() + "\r\n" + text.substr(text.find("night 1\r\n")) + "tonight\r\n");
}

// The add() here passes no earlier identity; tests that need one call add_to_history themselves.
struct Board {
  MemoryNight system;
  const std::string line = history_line("2026-12-27 03:00:00", 0, &kFigures, "");
  bool add() {
    std::string why;
    return add_to_history(system, line, &why);
  }
};

TEST(NightHistory, TheHistoryIsTheBoardOwnersWithItsPermissions) {
  // A first history takes the plain bulletin's permission bits, a later one
  // keeps its own.
  Board board;
  board.system.put(kBulletins[0], "")->mode = 0640;
  ASSERT_TRUE(board.add());
  EXPECT_EQ(board.system.file(kNightlyLog)->mode, 0640u);
  board.system.file(kNightlyLog)->mode = 0600;
  // With the heading in place this line is not converted, so it must come through the next
  // addition as it stands.
  board.system.file(kNightlyLog)->data += "more\r\n";
  std::string other = history_line("2026-12-28 03:00:00", 0, &kFigures, "");
  std::string why;
  ASSERT_TRUE(add_to_history(board.system, other, &why));
  EXPECT_EQ(board.system.file(kNightlyLog)->mode, 0600u);
  EXPECT_EQ(board.system.data(kNightlyLog),
            std::string(kHeading) + "\r\n" + board.line + "\r\nmore\r\n" + other + "\r\n");
}

TEST(NightHistory, WhatStandsAtItsNamesIsNeverFollowed) {
  // A link or a pipe at either name is replaced itself, unread; a directory
  // at the history's name is refused.
  for (FileKind kind : {FileKind::kLink, FileKind::kPipe}) {
    for (const char* name : {kNightlyLog, "KESTIV-NIGHTLY.LOG.NEW"}) {
      Board board;
      board.system.put(name, "/etc/shadow", kind);
      ASSERT_TRUE(board.add()) << name;
      // Had the entry at the history's name been read as an old history, its text would show up
      // here as a converted line.
      EXPECT_EQ(board.system.data(kNightlyLog), history_with("", board.line)) << name;
      EXPECT_FALSE(board.system.exists("KESTIV-NIGHTLY.LOG.NEW"));
    }
  }
  Board board;
  board.system.put(kNightlyLog, "", FileKind::kDirectory);
  std::string why;
  EXPECT_FALSE(add_to_history(board.system, board.line, &why));
  EXPECT_EQ(why, "it is a directory");
}

TEST(NightHistory, ACommittedLineIsAddedOnceHoweverOftenItsNightIsFinished) {
  Board board;
  ASSERT_TRUE(board.add());
  // A second night within the same second, with the same figures: its line
  // is its own, and finishing that night again adds nothing.
  const FileId made_from = history_identity(board.system);
  std::string why;
  // The first call finds the history still the one that made_from names, so it adds the line
  // although an equal one is there. The second finds a different file that holds the line, and
  // adds nothing.
  ASSERT_TRUE(add_to_history(board.system, board.line, &why, &made_from));
  ASSERT_TRUE(add_to_history(board.system, board.line, &why, &made_from));
  EXPECT_EQ(board.system.data(kNightlyLog), history_with(history_with("", board.line), board.line));
  // A bad night's line came in before the night was finished: the
  // history was replaced, but lacks the line.
  Board cut;
  ASSERT_TRUE(add_to_history(cut.system, "before", &why));
  const FileId before = history_identity(cut.system);
  ASSERT_TRUE(add_to_history(cut.system, "a bad night", &why));
  // The bad night's line has already changed the history's identity, so a changed identity alone
  // does not prove this night's line went in; the text has to be searched too.
  ASSERT_TRUE(add_to_history(cut.system, cut.line, &why, &before));
  ASSERT_TRUE(add_to_history(cut.system, cut.line, &why, &before));
  EXPECT_EQ(cut.system.data(kNightlyLog),
            history_with(history_with(history_with("", "before"), "a bad night"), cut.line));
}

TEST(NightHistory, AFailingOrCutOffAdditionLeavesTheOldHistoryWhole) {
  const std::string old = history_with("", "2026-12-26 03:00:00,0,,,,,,,,,,,,,,,");
  int calls = 0;
  {
    // A run without faults counts the calls, which sets how far the loop below goes.
    Board board;
    board.system.put(kNightlyLog, old);
    ASSERT_TRUE(board.add());
    calls = board.system.calls;
  }
  // As a committed night adds it, and adds it again when finished again.
  auto add = [](Board& board, const FileId& made_from) {
    std::string why;
    return add_to_history(board.system, board.line, &why, &made_from);
  };
  for (int at = 1; at <= calls; ++at) {
    for (bool crash : {false, true}) {
      SCOPED_TRACE((crash ? "cut off at call " : "failing call ") + std::to_string(at));
      Board board;
      board.system.put(kNightlyLog, old);
      const FileId made_from = history_identity(board.system);
      // The fault is set by call number, so the count restarts here to make call 1 the first one
      // of the addition.
      board.system.calls = 0;
      (crash ? board.system.crash_at : board.system.fail_at) = at;
      bool added = false;
      try {
        added = add(board, made_from);
      } catch (const MemoryNight::Crash&) {
        board.system.restart();
      }
      std::string now = board.system.data(kNightlyLog);
      EXPECT_TRUE(now == old || now == history_with(old, board.line)) << now;
      // This holds one way only: success means the line is there, but a failure reported late may
      // also leave it there.
      EXPECT_TRUE(!added || history_holds(now, board.line));
      // After a plain failure the half-made file must be gone; after a crash nothing could remove
      // it, so it may remain.
      EXPECT_TRUE(crash || !board.system.exists("KESTIV-NIGHTLY.LOG.NEW"));
      // Tried again, the line is there once.
      board.system.fail_at = board.system.crash_at = 0;
      // The same made_from serves both outcomes: if the history was not replaced the line is added
      // now, and if it was, the line is found and left alone.
      ASSERT_TRUE(add(board, made_from));
      EXPECT_EQ(board.system.data(kNightlyLog), history_with(old, board.line));
    }
  }
}

}  // namespace
