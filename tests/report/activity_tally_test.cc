#include "report/activity_tally.h"

#include <gtest/gtest.h>

#include <string>

#include "console/failures.h"
#include "report/fast_tally.h"
#include "report/open_files.h"
#include "support/memory_host.h"

namespace {

ActivityTally tally_of(const std::string& log) {
  MemoryHost host;
  host.put("ACTIVITY.LOG", log);
  OpenFiles files(host);
  ActivityTally tally;
  tally.total_calls = 99;  // the tally starts from zero whatever the record held
  tally_activity_log(host, files, tally);
  EXPECT_EQ(host.open_handles(), 0u);
  return tally;
}

TEST(ActivityTally, EachPhraseAdvancesItsCounter) {
  const std::string log =
      "[10:02] - Carol Jones logged on\r\n"
      "Read NEW Mail\r\nNew Files Search\r\nDownload Ratio Warning Sent\r\n"
      "OLDGAME.ZIP downloaded from area 3\r\nRead Marked Mail\r\nSysop paged at 22:10\r\n"
      "One line message left\r\nViewed File Statistics\r\nThanks for the upload\r\n"
      "Compressed file viewed\r\nEntered DOOR 4\r\nBulletin #3\r\n";
  ActivityTally t = tally_of(log);
  for (const PhraseRule& rule : kPhraseRules) {
    if (rule.counter) {
      EXPECT_EQ(t.*rule.counter, 1.0f) << rule.phrase;
    }
  }
  EXPECT_EQ(t.cps_count, 0.0f);
  EXPECT_EQ(t.average_cps, 0.0f);
}

TEST(ActivityTally, MatchingIsExactAndOncePerLine) {
  ActivityTally t = tally_of(
      "DOOR DOOR DOORS\r\n"       // once per line, and inside a longer word
      "Door cps Sysop Paged\r\n"  // other letter cases count nothing
      "Bulletin#4\r\n"            // a byte missing
      "]- ] -\r\n");
  EXPECT_EQ(t.doors_entered, 1.0f);
  EXPECT_EQ(t.sysop_paged, 0.0f);
  EXPECT_EQ(t.bulletins_read, 0.0f);
  EXPECT_EQ(t.total_calls, 0.0f);
  EXPECT_EQ(t.cps_count, 0.0f);
}

TEST(ActivityTally, LineEndsDecideWhatIsOneLine) {
  // Line feeds alone: one line, each phrase at most once.
  EXPECT_EQ(tally_of("DOOR\nDOOR\nDOOR\n").doors_entered, 1.0f);
  EXPECT_EQ(tally_of("DOOR\rDOOR\rDOOR").doors_entered, 3.0f);
  // A byte 0 inside a phrase is dropped, so the phrase stands.
  EXPECT_EQ(tally_of(std::string("DO\0OR\r\n", 7)).doors_entered, 1.0f);
  // Nothing after the first byte 26 is read.
  EXPECT_EQ(tally_of("DOOR\r\n\x1a"
                     "DOOR\r\n")
                .doors_entered,
            1.0f);
  EXPECT_EQ(tally_of(""), ActivityTally());
  EXPECT_EQ(tally_of("\x1a"
                     "DOOR\r\n"),
            ActivityTally());
}

TEST(ActivityTally, RateFieldAverage) {
  // Characters 14 to 16 of each line holding "CPS".
  ActivityTally t = tally_of(
      "Xfer at CPS: 100 ok\r\n"
      "Xfer at CPS: 200 ok\r\n"
      "CPS\r\n");
  EXPECT_EQ(t.cps_sum, 300.0f);
  EXPECT_EQ(t.cps_count, 3.0f);
  EXPECT_EQ(t.average_cps, 100.0f);

  // A byte 0 before column 14 moves the field one byte right in the file.
  t = tally_of(std::string("Xfer\0 at CPS: 100\r\n", 19));
  EXPECT_EQ(t.cps_sum, 100.0f);

  // A 13-character line adds 1 to the count and 0 to the sum; 14 and 15
  // characters give fields of one and two characters.
  t = tally_of("CPS 456789012\r\nCPS 4567890127\r\nCPS 45678901234\r\n");
  EXPECT_EQ(t.cps_count, 3.0f);
  EXPECT_EQ(t.cps_sum, 7.0f + 34.0f);

  // One rate field per line, also with "CPS" twice; "DOOR" counts beside it.
  t = tally_of("DOOR CPS CPS 5\r\n");
  EXPECT_EQ(t.cps_count, 1.0f);
  EXPECT_EQ(t.doors_entered, 1.0f);
  EXPECT_EQ(t.cps_sum, 5.0f);
  EXPECT_EQ(t.average_cps, 5.0f);
}

TEST(ActivityTally, AverageIsRoundedToBinary32AfterEveryLine) {
  ActivityTally t = tally_of("Rate in CPS: 1\r\nRate in CPS: 1\r\nRate in CPS: 2\r\n");
  EXPECT_EQ(t.average_cps, 4.0f / 3.0f);
  // The sum adds in double precision, then rounds to binary32.
  t = tally_of("Rate in CPS: .1D\r\n");
  EXPECT_EQ(t.cps_sum, static_cast<float>(0.1));
}

TEST(ActivityTally, CountersStopAtTwoToTheTwentyFourth) {
  ActivityTally t;
  t.doors_entered = 16777216.0f;
  tally_line("DOOR", t);
  EXPECT_EQ(t.doors_entered, 16777216.0f);
  t.doors_entered = 16777215.0f;
  tally_line("DOOR", t);
  EXPECT_EQ(t.doors_entered, 16777216.0f);
}

TEST(ActivityTally, RejectedRateFieldEndsTheTally) {
  try {
    tally_of("Xfer at CPS: .5%\r\n");
    FAIL() << "no failure raised";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.number, 13);
  }
}

}  // namespace
