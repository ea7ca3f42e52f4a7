/*
 * Checks the two small text records a night leaves for a later one: the state of the logs and the
 * commit with its steps. Each is formatted, parsed back and compared, and then damaged texts are
 * parsed, which must give no record at all rather than a partial one.
 */
#include "nightly/night_record.h"

#include <gtest/gtest.h>

namespace {

// The last two numbers are how far a log is counted and its size, so the first log is counted to
// 93 of 124 and the second not at all.
const NightState kState = {
    {{"ACTIVITY.LOG.0", {64769, 131}, 93, 124}, {"ACTIVITY.LOG", {64769, 140}, 0, 31}}};

TEST(NightRecord, TheStateReadsBackAsWritten) {
  for (const NightState& state : {kState, NightState{}}) {
    auto read = parse_state(format_state(state));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, state);
  }
  // The exact text matters beyond the round trip, since a later night has to read what an earlier
  // one wrote.
  EXPECT_EQ(format_state(kState),
            "kestiv-nightly state 1\n"
            "log ACTIVITY.LOG.0 64769 131 93 124\n"
            "log ACTIVITY.LOG 64769 140 0 31\n"
            "end\n");
}

TEST(NightRecord, TheCommitReadsBackAsWritten) {
  using Kind = CommitStep::Kind;
  CommitRecord record;
  record.steps = {{Kind::kInstall, "KESTIV.BBS", "", {1, 2}},
                  {Kind::kInstall, "KESTIV.SCR", "", {1, 3}},
                  {Kind::kRemove, "ACTIVITY.LOG.30", "", {1, 4}},
                  {Kind::kShift, "ACTIVITY.LOG.0", "ACTIVITY.LOG.1", {1, 5}},
                  {Kind::kRename, "ACTIVITY.LOG", "ACTIVITY.LOG.0", {1, 6}},
                  {Kind::kNewLog, "ACTIVITY.LOG", "ACTIVITY.LOG.0", {1, 6}}};
  record.writes_state = true;
  record.state = kState;
  // Commas, quotes and a space inside the line check that it is read back whole and not split into
  // words.
  record.history_line = "2026-12-25 03:00:01,0,60,17,33,19,18,8,27,10,30,12,14,297,21,13,\"a b\"";
  record.history_made_from = {64769, 150};
  CommitRecord bulletins_only;
  // Neither state nor history line is set here, so both must be optional and still read back as
  // absent.
  bulletins_only.steps = {record.steps[0], record.steps[1]};
  for (const CommitRecord& written : {record, bulletins_only}) {
    auto read = parse_commit(format_commit(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, written);
  }
}

TEST(NightRecord, WhatIsNotAWholeRecordIsNone) {
  std::string commit = "kestiv-nightly commit 1\ninstall KESTIV.BBS 1 2\nend\n";
  // The unbroken text must parse first, or the refusals below would prove nothing.
  ASSERT_TRUE(parse_commit(commit));
  // The closing "end" and its line feed show that a record is complete: losing only that last byte
  // is enough for refusal. A rename needs two names, a name may not lead out of the directory, and
  // a history entry needs two numbers and then a line.
  const std::string broken[] = {
      "",
      // Cut short, anywhere.
      commit.substr(0, commit.size() - 1),
      commit.substr(0, commit.size() - 4),
      "kestiv-nightly commit 1\ninstall KESTIV.BBS 1",
      // Of another kind or version.
      "kestiv-nightly state 1\nend\n",
      "kestiv-nightly commit 2\nend\n",
      // Words that are not of a step.
      "kestiv-nightly commit 1\ninstall KESTIV.BBS 1 x\nend\n",
      "kestiv-nightly commit 1\ninstall KESTIV.BBS 1 2 3\nend\n",
      "kestiv-nightly commit 1\nrename ACTIVITY.LOG 1 2\nend\n",
      "kestiv-nightly commit 1\nremove ../KESTIV.BBS 1 2\nend\n",
      "kestiv-nightly commit 1\ninstall KESTIV.BBS -1 2\nend\n",
      "kestiv-nightly commit 1\nhistory \nend\n",
      "kestiv-nightly commit 1\nhistory 1 2\nend\n",
      "kestiv-nightly commit 1\nhistory 1 x y\nend\n",
      // Steps after the state.
      "kestiv-nightly commit 1\nstate\ninstall KESTIV.BBS 1 2\nend\n",
  };
  for (const std::string& text : broken) {
    EXPECT_FALSE(parse_commit(text)) << testing::PrintToString(text);
  }
  // A log entry takes four numbers after its name, and this one has three.
  EXPECT_FALSE(parse_state("kestiv-nightly state 1\nlog ACTIVITY.LOG 1 2 3\nend\n"));
  // Counted past its size: not a state this night wrote.
  EXPECT_FALSE(parse_state("kestiv-nightly state 1\nlog ACTIVITY.LOG 1 2 9 3\nend\n"));
}

}  // namespace
