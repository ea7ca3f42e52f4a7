#include "nightly/night_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "history/history_lines.h"
#include "nightly/board_files.h"
#include "support/memory_night.h"

namespace {

// A night's figures, as its bulletin shows them.
const BulletinFigures kFigures = {"9", "1", "3", "0",   "2", "0", "4",
                                  "1", "0", "0", "%12", "5", "0", "7"};

const std::string kHead = history_heading() + "\r\n";

// Time enough for any pass here.
const Deadline kLater = Deadline::after(std::chrono::hours(1));

struct Board {
  MemoryNight system;
  const std::string line = history_line("2026-12-27 03:00:00", 0, &kFigures, "");
  bool add(const std::string& text, const std::optional<std::uint64_t>& from = std::nullopt) {
    std::string why;
    return put_in_history(system, {text}, from, kLater, &why);
  }
  bool add() { return add(line); }
};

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

TEST(NightHistory, ANightsLineIsAppendedAndTheHistoryNotWrittenAnew) {
  // A history of this kind is appended to, whatever the number of its
  // nights.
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
    ASSERT_TRUE(trim_history(board.system, kLater, &why)) << why;
    EXPECT_EQ(board.system.data(kNightlyLog), history_of(nights)) << nights;
  }
  Board board;
  std::string full = history_of(kHistoryRewriteAt + 1);
  board.system.put(kNightlyLog, full)->mode = 0640;
  std::string why;
  ASSERT_TRUE(trim_history(board.system, kLater, &why)) << why;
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
  ASSERT_TRUE(board.add(other));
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
  EXPECT_FALSE(put_in_history(board.system, {board.line}, std::nullopt, kLater, &why));
  EXPECT_EQ(why, "it is a directory");
}

TEST(NightHistory, ALineGoesInOnceWhateverHappenedToTheHistorySince) {
  // The record holds the history's size before the line; the step, done
  // once or twice, finds the line or adds it at the end, and never cuts a
  // byte but a torn copy of its own line at the very end.
  const std::string old = kHead + "2026-12-26 03:00:00,0,,,,,,,,,,,,,,,\r\n";
  const std::string line = history_line("2026-12-27 03:00:00", 0, &kFigures, "");
  const std::string other = "2026-12-27 03:00:09,1,,,,,,,,,,,,,,,\"x\"\r\n";
  struct Case {
    const char* what;
    std::string now;    // when the step is done
    std::string after;  // once it is done, however often
  };
  const Case cases[] = {
      {"grew by another line", old + other, old + other + line + "\r\n"},
      {"grew by a torn copy of the line", old + line.substr(0, 20), old + line + "\r\n"},
      {"grew by the line", old + line + "\r\n", old + line + "\r\n"},
      {"grew by the line and another after it", old + line + "\r\n" + other,
       old + line + "\r\n" + other},
      {"shrank by its oldest night, after the line went in", kHead + line + "\r\n",
       kHead + line + "\r\n"},
      {"shrank by its oldest night", kHead, kHead + line + "\r\n"},
      {"replaced by a spreadsheet's, in LF", kHead + "x\n" + line + "\n",
       kHead + "x\n" + line + "\n"},
      {"replaced by another", kHead + other + other, kHead + other + other + line + "\r\n"},
      {"removed", "", kHead + line + "\r\n"},
  };
  for (const Case& c : cases) {
    for (int times : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + (times == 1 ? ", done once" : ", done twice"));
      Board board;
      board.system.put(kNightlyLog, old);
      std::optional<std::uint64_t> size;
      std::string why;
      ASSERT_TRUE(history_size_for_record(board.system, size, &why));
      ASSERT_EQ(size, old.size());
      if (c.now.empty()) {
        board.system.names.erase(kNightlyLog);
      } else {
        board.system.file(kNightlyLog)->data = c.now;
      }
      for (int i = 0; i < times; ++i) ASSERT_TRUE(board.add(line, size));
      EXPECT_EQ(board.system.data(kNightlyLog), c.after);
    }
  }
}

TEST(NightHistory, LinesThatCannotGoInWaitAndGoInOnceInOrder) {
  // A history the night may not write: the lines wait, each once; when it
  // can, they go in first, oldest first, and none waits any more.
  Board board;
  board.system.put(kNightlyLog, kHead);
  const std::string first = history_line("2026-12-27 03:00:00", 1, nullptr, "first");
  const std::string second = history_line("2026-12-28 03:00:00", 0, &kFigures, "");
  const std::string third =
      history_line("2026-12-29 03:00:00", 0, &kFigures, std::string(900, 'l'));
  board.system.fails = [](const std::string& call) {
    return call == "open_for_append KESTIV-NIGHTLY.LOG";
  };
  std::string why;
  for (const std::string& line : {first, second}) {
    EXPECT_FALSE(put_in_history(board.system, {line}, std::nullopt, kLater, &why));
    EXPECT_EQ(why, "an injected fault");
    ASSERT_TRUE(keep_waiting(board.system, {line}, &why)) << why;
    ASSERT_TRUE(keep_waiting(board.system, {line}, &why)) << why;
  }
  std::vector<std::string> waiting;
  ASSERT_TRUE(waiting_lines(board.system, waiting, &why));
  EXPECT_EQ(waiting, (std::vector<std::string>{first, second}));
  EXPECT_EQ(board.system.data(kNightlyLog), kHead);
  // A crash cut the next one short: that part is none.
  board.system.file(kWaitingLines)->data += third.substr(0, 30);
  ASSERT_TRUE(keep_waiting(board.system, {third}, &why)) << why;
  board.system.fails = nullptr;
  for (int times = 0; times < 2; ++times) ASSERT_TRUE(board.add(third));
  EXPECT_EQ(board.system.data(kNightlyLog),
            kHead + first + "\r\n" + second + "\r\n" + third + "\r\n");
  EXPECT_FALSE(board.system.exists(kWaitingLines));
  // A waiting file back after a power cut finds its lines in.
  board.system.put(kWaitingLines, first + "\r\n" + second + "\r\n");
  ASSERT_TRUE(board.add(board.line));
  EXPECT_EQ(board.system.data(kNightlyLog),
            kHead + first + "\r\n" + second + "\r\n" + third + "\r\n" + board.line + "\r\n");
}

TEST(NightHistory, AFailingOrCutOffAdditionLeavesTheHistoryWholeAndIsDoneOnceAgain) {
  // As a committed night adds it, and adds it again when finished again:
  // for a history of this kind, one written anew, and one with lines that
  // wait.
  const std::string old = kHead + "2026-12-26 03:00:00,0,,,,,,,,,,,,,,,\r\n";
  const std::string waiting = "2026-12-26 04:00:00,1,,,,,,,,,,,,,,,\"w\"\r\n";
  struct Case {
    std::string before, waits;
  };
  for (const Case& c :
       {Case{old, ""}, Case{"2026-12-20 03:00:01  old kind\r\n", ""}, Case{old, waiting}}) {
    auto prepare = [&c](Board& board) {
      board.system.put(kNightlyLog, c.before);
      if (!c.waits.empty()) board.system.put(kWaitingLines, c.waits);
      std::optional<std::uint64_t> size;
      std::string why;
      EXPECT_TRUE(history_size_for_record(board.system, size, &why));
      board.system.calls = 0;
      return size;
    };
    Board probe;
    auto size = prepare(probe);
    ASSERT_TRUE(probe.add(probe.line, size));
    const std::string after = probe.system.data(kNightlyLog);
    int calls = probe.system.calls;
    for (int at = 1; at <= calls; ++at) {
      for (bool crash : {false, true}) {
        SCOPED_TRACE((crash ? "cut off at call " : "failing call ") + std::to_string(at));
        Board board;
        size = prepare(board);
        (crash ? board.system.crash_at : board.system.fail_at) = at;
        bool added = false;
        try {
          added = board.add(board.line, size);
        } catch (const MemoryNight::Crash&) {
          board.system.restart();
        }
        std::string now = board.system.data(kNightlyLog);
        EXPECT_TRUE(!added || now == after);
        // Tried again, each line is there once.
        board.system.fail_at = board.system.crash_at = 0;
        ASSERT_TRUE(board.add(board.line, size));
        EXPECT_EQ(board.system.data(kNightlyLog), after);
        EXPECT_FALSE(board.system.exists("KESTIV-NIGHTLY.LOG.NEW"));
        EXPECT_FALSE(board.system.exists(kWaitingLines));
      }
    }
  }
}

TEST(NightHistory, APassStopsWhenTheNightsTimeIsOver) {
  // A history that must be read whole (to count its nights, to convert it)
  // is not read past the night's time.
  Board board;
  std::string nights = kHead;
  for (std::size_t i = 0; i <= kHistoryRewriteAt; ++i) nights += board.line + "\r\n";
  board.system.put(kNightlyLog, nights);
  std::string why;
  EXPECT_FALSE(trim_history(board.system, Deadline::after(std::chrono::milliseconds(0)), &why));
  EXPECT_EQ(why, "the night's time was over");
  EXPECT_EQ(board.system.data(kNightlyLog), nights);
  board.system.put(kNightlyLog, "2026-12-20 03:00:01  old kind\r\n");
  EXPECT_FALSE(put_in_history(board.system, {board.line}, std::nullopt,
                              Deadline::after(std::chrono::milliseconds(0)), &why));
  EXPECT_EQ(board.system.data(kNightlyLog), "2026-12-20 03:00:01  old kind\r\n");
}

TEST(NightHistory, TheDocumentedNumbersOfNightsAreKept) {
  // The manual's numbers: 10,000 nights kept, cut once past 11,000.
  EXPECT_EQ(kHistoryNights, 10000u);
  EXPECT_EQ(kHistoryRewriteAt, 11000u);
}

}  // namespace
