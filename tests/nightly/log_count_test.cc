#include "nightly/log_count.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "nightly/board_files.h"
#include "nightly/night.h"
#include "support/memory_night.h"

namespace {

const char kCall[] = "[18:05:36] - Lou Grant logged on at 9600 baud\r\n";

std::string calls(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += kCall;
  return lines;
}

// The state as the last good night left it: `name` counted to `counted`,
// its size then `seen` (the board in memory stamps every file 1).
NightState tracking(const MemoryNight& board, const std::string& name, std::uint64_t counted,
                    std::uint64_t seen) {
  return {{{name, {board.file(name)->index, 1}, counted, seen}}};
}

// One count of the board's logs into a staged log; what went wrong, or ""
// when the count was good.
struct Count {
  MemoryNight& board;
  std::vector<LogTail> tails;
  std::string what;

  bool of(const NightState& state) {
    board.put(kStagingDirectory, "", FileKind::kDirectory);
    int staged_log = -1;
    std::string why;
    EXPECT_TRUE(board.create(staged(kActivityLog), staged_log, &why)) << why;
    bool timed_out = false;
    bool counted = count_tails(board, state, "", staged_log,
                               Deadline::after(std::chrono::minutes(1)), tails, &what, &timed_out);
    close_tails(board, tails);
    board.close(staged_log, &why);
    EXPECT_FALSE(timed_out);
    return counted;
  }
  std::string staged_lines() const { return board.data(staged(kActivityLog)); }
};

TEST(LogCount, ALogEmptiedUnderTheStateIsCountedFromItsStart) {
  // The sysop empties the counted log in place (its identity stays): what
  // it holds now is counted from its start, and the state the night records
  // of it is one the next night can read.
  struct Case {
    std::string now, staged;
  };
  const Case cases[] = {
      {"", ""},
      {calls(1), calls(1)},
      {calls(1) + "[18:06] half a li", calls(1)},  // a line not yet ended waits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    MemoryNight board;
    board.put(kCountedLog, calls(3));
    NightState state = tracking(board, kCountedLog, calls(3).size(), calls(3).size());
    board.file(kCountedLog)->data = c.now;
    Count count{board};
    ASSERT_TRUE(count.of(state)) << count.what;
    EXPECT_EQ(count.staged_lines(), c.staged);
    ASSERT_EQ(count.tails.size(), 1u);
    const LogTail& tail = count.tails[0];
    EXPECT_EQ(tail.from, 0u);
    EXPECT_LE(tail.to, tail.size);
    EXPECT_EQ(tail.size, c.now.size());
    NightState next{{{kCountedLog, tail.id, tail.to, tail.size}}};
    EXPECT_TRUE(parse_state(format_state(next))) << format_state(next);
  }
}

TEST(LogCount, ALogEmptiedUnderTheStateLeavesEveryNightAfterGood) {
  // Nights with --rotate 3; between the first two the sysop empties the
  // log the state names, while callers go on: the log the night keeps a
  // night as ACTIVITY.LOG.0, or on Windows the log itself, which the board
  // holds open all night without leave to move it.
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "Windows" : "POSIX");
    MemoryNight board;
    board.windows = windows;
    board.kestiv = [](MemoryNight& m) {
      for (const char* bulletin : kBulletins) m.put(staged(bulletin), m.data(staged(kActivityLog)));
      return 0;
    };
    board.put(kConfiguration, "Night Owl BBS\r\n");
    // A board that opens its log for each line, or holds it open all night.
    int writer = windows ? board.open_writer(kActivityLog, false) : -1;
    auto call_in = [&](const std::string& lines) {
      if (windows) return board.append(writer, lines);
      board.append_line(kActivityLog, lines);
    };
    call_in(calls(3));
    NightOptions options;
    options.keep_logs = 3;
    for (int night = 1; night <= 3; ++night) {
      SCOPED_TRACE(night);
      std::fflush(stdout);
      EXPECT_EQ(run_night(board, options, "kestiv"), 0);
      if (night == 1) board.file(windows ? kActivityLog : kCountedLog)->data.clear();
      call_in(kCall);
    }
    EXPECT_EQ(board.data(kBulletins[0]), kCall);
  }
}

TEST(LogCount, EveryReadOfTheLogThatFailsEndsTheCountWithItsReason) {
  // A log past one piece of reading, counted before to a line's end, with
  // a line not yet ended after: the look for the last line's end, the byte
  // before the tail, the check for bare line feeds. The Nth read fails, for
  // every N the count makes.
  const std::string before = calls(10);
  const std::string log = before + std::string(70000, 'x') + "\r\n" + calls(2) + "[18:07] y";
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE(failing);
    MemoryNight board;
    board.put(kActivityLog, log);
    NightState state = tracking(board, kActivityLog, before.size(), before.size());
    int reads = 0;
    board.fails = [&](const std::string& call) {
      return call == "read ACTIVITY.LOG" && ++reads == failing;
    };
    Count count{board};
    bool counted = count.of(state);
    if (reads < failing) {
      EXPECT_TRUE(counted) << count.what;
      EXPECT_GT(failing, 3);
      break;
    }
    EXPECT_FALSE(counted);
    EXPECT_EQ(count.what, "ACTIVITY.LOG could not be read: an injected fault");
  }
}

TEST(LogCount, ALogWithBareLineFeedsIsNamedInTheLineThatConvertsIt) {
  // The line feeds are in the log the night keeps a night, late lines
  // written there after its count: the conversion the line gives is of
  // that file, and of no other.
  MemoryNight board;
  board.put(kCountedLog, calls(2));
  NightState state = tracking(board, kCountedLog, calls(2).size(), calls(2).size());
  board.file(kCountedLog)->data += "[18:06] x\n[18:07] y\n";
  board.put(kActivityLog, calls(1));
  Count count{board};
  ASSERT_FALSE(count.of(state));
  const std::string opening = "ACTIVITY.LOG.0 has line feeds without carriage returns";
  ASSERT_EQ(count.what.find(opening), 0u) << count.what;
  std::string conversion = count.what.substr(count.what.find("convert it first ("));
  auto occurrences = [&](const std::string& name) {
    int found = 0;
    for (auto at = conversion.find(name); at != std::string::npos; at = conversion.find(name, ++at))
      ++found;
    return found;
  };
  EXPECT_GT(occurrences("ACTIVITY.LOG.0"), 0) << conversion;
  EXPECT_EQ(occurrences("ACTIVITY.LOG"), occurrences("ACTIVITY.LOG.0")) << conversion;
}

}  // namespace
