#include "nightly/night_record.h"

#include <gtest/gtest.h>

namespace {

const NightState kState = {
    {{"ACTIVITY.LOG.0", {131, 1767000000123456789}, 93, 124, 0x0123abcd4567ef89},
     {"ACTIVITY.LOG", {140, 0}, 0, 31, std::nullopt}}};

TEST(NightRecord, TheStateReadsBackAsWritten) {
  for (const NightState& state : {kState, NightState{}}) {
    auto read = parse_state(format_state(state));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, state);
  }
  EXPECT_EQ(format_state(kState),
            "kestiv-nightly state 3\n"
            "log ACTIVITY.LOG.0 131 1767000000123456789 93 124 0123abcd4567ef89\n"
            "log ACTIVITY.LOG 140 0 0 31 -\n"
            "end\n");
}

TEST(NightRecord, AStateOfTheFormBeforeFingerprintsIsReadWithoutThem) {
  auto state = parse_state("kestiv-nightly state 2\nlog ACTIVITY.LOG.0 131 7 93 124\nend\n");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->logs, (std::vector<TrackedLog>{{"ACTIVITY.LOG.0", {131, 7}, 93, 124}}));
  auto record = parse_commit(
      "kestiv-nightly commit 2\nrename ACTIVITY.LOG ACTIVITY.LOG.0 131 7\nstate\n"
      "log ACTIVITY.LOG.0 131 7 93 124\nend\n");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, *state);
  // A fingerprint is 16 hex digits, or "-" for none, and only in the form
  // that has them.
  for (const char* text :
       {"kestiv-nightly state 3\nlog ACTIVITY.LOG 1 2 3 4\nend\n",
        "kestiv-nightly state 3\nlog ACTIVITY.LOG 1 2 3 4 12ab\nend\n",
        "kestiv-nightly state 3\nlog ACTIVITY.LOG 1 2 3 4 0123abcd4567ef8x\nend\n",
        "kestiv-nightly state 2\nlog ACTIVITY.LOG 1 2 3 4 -\nend\n"}) {
    EXPECT_FALSE(parse_state(text)) << text;
  }
}

TEST(NightRecord, TextsOfTheEarlierFormNameFilesByTheirIndexAlone) {
  // The earlier form's identity was the device and the index; the device
  // may be another after a restart, so only the index is kept.
  auto state = parse_state("kestiv-nightly state 1\nlog ACTIVITY.LOG.0 64769 131 93 124\nend\n");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->logs, (std::vector<TrackedLog>{{"ACTIVITY.LOG.0", {131, 0}, 93, 124}}));
  auto record = parse_commit(
      "kestiv-nightly commit 1\ninstall KESTIV.BBS 64769 5\nhistory 64769 7 2026-12-25 x,0\nend\n");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->steps[0].id, (FileId{5, 0}));
  EXPECT_EQ(record->history_line, "2026-12-25 x,0");
  EXPECT_FALSE(record->history_size);  // written anew: the size was not kept
  // An identity without its stamp is any file of that index.
  EXPECT_TRUE(same_file({5, 0}, {5, 99}));
  EXPECT_FALSE(same_file({5, 98}, {5, 99}));
  EXPECT_FALSE(same_file({4, 0}, {5, 0}));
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
  record.history_line = "2026-12-25 03:00:01,0,60,17,33,19,18,8,27,10,30,12,14,297,21,13,\"a b\"";
  record.history_size = 4096;
  CommitRecord bulletins_only;
  bulletins_only.steps = {record.steps[0], record.steps[1]};
  bulletins_only.history_line = "2026-12-25 03:00:01,0,,";  // with a history written anew
  for (const CommitRecord& written : {record, bulletins_only}) {
    auto read = parse_commit(format_commit(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, written);
  }
  // A record an earlier version left, with its word for the trend: read as
  // the same record.
  std::string earlier = format_commit(record);
  earlier.insert(earlier.find("state\n"), "trend\n");
  auto read = parse_commit(earlier);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, record);
}

TEST(NightRecord, WhatIsNotAWholeRecordIsNone) {
  std::string commit = "kestiv-nightly commit 2\ninstall KESTIV.BBS 1 2\nend\n";
  ASSERT_TRUE(parse_commit(commit));
  const std::string broken[] = {
      "",
      // Cut short, anywhere.
      commit.substr(0, commit.size() - 1),
      commit.substr(0, commit.size() - 4),
      "kestiv-nightly commit 2\ninstall KESTIV.BBS 1",
      // Of another kind or version.
      "kestiv-nightly state 4\nend\n",
      "kestiv-nightly commit 4\nend\n",
      // Words that are not of a step.
      "kestiv-nightly commit 2\ninstall KESTIV.BBS 1 x\nend\n",
      "kestiv-nightly commit 2\ninstall KESTIV.BBS 1 2 3\nend\n",
      "kestiv-nightly commit 2\nrename ACTIVITY.LOG 1 2\nend\n",
      "kestiv-nightly commit 2\nremove ../KESTIV.BBS 1 2\nend\n",
      "kestiv-nightly commit 2\ninstall KESTIV.BBS -1 2\nend\n",
      "kestiv-nightly commit 2\nhistory \nend\n",
      "kestiv-nightly commit 2\nhistory 1\nend\n",
      "kestiv-nightly commit 2\nhistory x y\nend\n",
      "kestiv-nightly commit 1\nhistory 1 2\nend\n",
      // Steps after the state.
      "kestiv-nightly commit 2\nstate\ninstall KESTIV.BBS 1 2\nend\n",
  };
  for (const std::string& text : broken) {
    EXPECT_FALSE(parse_commit(text)) << testing::PrintToString(text);
  }
  EXPECT_FALSE(parse_state("kestiv-nightly state 2\nlog ACTIVITY.LOG 1 2 3\nend\n"));
  // Counted past its size: not a state this night wrote.
  EXPECT_FALSE(parse_state("kestiv-nightly state 2\nlog ACTIVITY.LOG 1 2 9 3\nend\n"));
}

}  // namespace
