#include "report/fast_tally.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "report/activity_tally.h"
#include "report/numeric_prefix.h"
#include "report/sequential_input.h"
#include "support/tally_runs.h"
#include "support/test_site.h"

// FastTally against the plain line-by-line count: on every input, all sixteen
// values (bit for bit), the failure (number and call site), the state of the
// tally when the failure struck, and the file calls made must be identical.

namespace {

using namespace std::string_literals;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

std::string printable(const std::string& log) {
  std::string out;
  for (unsigned char c : log.substr(0, 200)) {
    if (c >= 32 && c < 127)
      out += static_cast<char>(c);
    else
      out += "\\" + std::to_string(c) + ";";
  }
  if (log.size() > 200) out += "... (" + std::to_string(log.size()) + " bytes)";
  return out;
}

// Compares every fast path with the reference on `run`; returns the
// reference's outcome.
TallyOutcome expect_same(const TallyRun& run) {
  std::vector<TallyPath> paths = tally_paths();
  TallyOutcome expected = run_tally(run, paths[0]);
  for (std::size_t i = 1; i < paths.size(); ++i) {
    EXPECT_EQ(outcome_difference(expected, run_tally(run, paths[i])), "")
        << paths[i].name << ", read limit " << run.read_limit << ", failing call "
        << run.failing_call << ", log " << printable(run.log);
  }
  return expected;
}

// Block reads of 1 to 5 bytes and some odd sizes put a block end at every
// offset of a short log.
const std::size_t kReadLimits[] = {kWhole, 1, 2, 3, 5, 7, 31, 64, 65};

void expect_same_in_any_blocks(const std::string& log) {
  for (std::size_t limit : kReadLimits) expect_same(TallyRun{log, limit});
}

std::vector<std::string> phrases() {
  std::vector<std::string> all;
  for (const PhraseRule& rule : kPhraseRules) all.emplace_back(rule.phrase);
  return all;
}

const char kSpecials[] = {0, 10, 13, kEndOfFileMark};

TEST(FastTally, SpecialBytesAroundEveryPhrase) {
  // Each phrase in a line that also has a rate field, with byte 0, 10, 13 or
  // 26 put in or over each offset from just before the phrase to just after.
  const std::string before = "[10:02] Carol CPS ";
  int runs = 0;
  for (const std::string& phrase : phrases()) {
    for (char special : kSpecials) {
      for (std::size_t at = 0; at <= phrase.size() + 1; ++at) {
        for (bool replace : {false, true}) {
          std::string line = before + "x" + phrase + "y 320 CPS";
          std::size_t offset = before.size() + at;
          if (replace)
            line[offset] = special;
          else
            line.insert(offset, 1, special);
          std::string log = "DOOR 1\r\n" + line + "\r\n" + line + "\r\nBulletin #2 CPS\r\n";
          expect_same_in_any_blocks(log);
          ++runs;
        }
      }
    }
  }
  EXPECT_GT(runs, 1000);
}

TEST(FastTally, TopBitSetOnAPhraseByte) {
  // Code-page 437 letters: each byte of each phrase with its top bit set, so
  // that its low nibble is still the phrase's; that place holds no phrase.
  for (const std::string& phrase : phrases()) {
    for (std::size_t at = 0; at < phrase.size(); ++at) {
      std::string line = "[10:02] x" + phrase + "y";
      line[9 + at] = static_cast<char>(line[9 + at] | 0x80);
      expect_same_in_any_blocks("DOOR 1\r\n" + line + "\r\nx" + phrase + "\r\n" + line);
    }
  }
}

TEST(FastTally, SpecialBytesAroundTheRateField) {
  // Byte 0 before column 14 moves the field; 10, 13 and 26 cut or end it.
  for (char special : kSpecials) {
    for (std::size_t at = 0; at <= 18; ++at) {
      std::string line = "0123456789ABC456 CPS";
      line.insert(at, 1, special);
      std::string log = line + "\r\n" + line + "\r" + line;
      expect_same_in_any_blocks(log);
    }
  }
}

TEST(FastTally, EveryRateFieldFromAnAlphabetOfTrickyBytes) {
  // Every three-byte field over these bytes, including the ones whose type
  // suffix is failure 13: the failure must strike at the same line, with the
  // same updates made before it.
  const std::string alphabet = "09 .E&H%#-\t";
  for (char a : alphabet) {
    for (char b : alphabet) {
      for (char c : alphabet) {
        std::string log = "] - first CPS 0\r\nDOOR.........";
        log += {a, b, c};
        log += " CPS DOOR Bulletin #\r\nViewed File Statistics\r\n";
        expect_same(TallyRun{log});
        expect_same(TallyRun{log, 16});
      }
    }
  }
}

TEST(FastTally, RateFieldEndingInAnExponentLetter) {
  // The field is the line's bytes 14 to 16, whatever follows it: a field
  // that ends in E or D stands right before bytes that would carry on its
  // exponent, and every path takes the field alone.
  struct Case {
    const char* field;
    const char* next;
    float rate;
  };
  const Case cases[] = {
      {"12E", "5 CPS", 12}, {"12e", "+3CPS", 12}, {"7 D", "2 CPS", 7},
      {"3.d", "-1CPS", 3},  {"1E+", "5 CPS", 1},  {"9E ", "9 CPS", 9},
  };
  for (const Case& c : cases) {
    const std::string log = "10:03:00 DL  "s + c.field + c.next + " Read NEW Mail\r\n";
    for (const TallyPath& path : tally_paths()) {
      TallyOutcome outcome = run_tally(TallyRun{log}, path);
      EXPECT_FALSE(outcome.failure) << path.name << ", field " << c.field << c.next;
      EXPECT_EQ(outcome.tally.cps_sum, c.rate) << path.name << ", field " << c.field << c.next;
      EXPECT_EQ(outcome.tally.new_mail_read, 1) << path.name << ", field " << c.field << c.next;
    }
  }
}

TEST(FastTally, ManyDistinctRateFieldsInOneLog) {
  // The scan converts each distinct field once and keeps its value: more
  // fields than it keeps, each met again after others took its place, then
  // a field that fails in the middle of the log.
  const std::string alphabet = "0123456789 .Ee&HhOo%#-+Dd!\tA";
  std::vector<std::string> fields;
  for (char a : alphabet) {
    for (char b : alphabet) {
      for (char c : alphabet) {
        std::string field = {a, b, c};
        try {
          numeric_prefix_value(field, kTestSite);
          fields.push_back(field);
        } catch (const RunFailure&) {
        }
      }
    }
  }
  ASSERT_GT(fields.size(), 16384u);
  std::string log;
  for (const std::string& field : fields) log += "10:02:03 DL  " + field + " CPS x\r\n";
  for (auto field = fields.rbegin(); field != fields.rend(); ++field)
    log += "10:02:03 UL  " + *field + " CPS Read NEW Mail\r\n";
  expect_same(TallyRun{log});
  expect_same(TallyRun{log + "10:04:00 DL  1.% CPS\r\n" + log, 997});
}

TEST(FastTally, LineTakenBackAfterItsPhrasesWereFound) {
  // A line whose phrases and rate were found before a byte 0, 10 or 26 (or
  // the end of the log) shows it is not whole, some windows and chunks of the
  // scan later: nothing of it may count twice, and the rates of the whole
  // lines before it, and a field that stops the scan after them, must count
  // in order.
  const std::string rates =
      "10:02:03 DL  120 CPS a\r\n10:04:00 UL   77 CPS b\r\n11:00:00 DL  9 9 CPS c\r\n";
  for (std::size_t gap : {0, 50, 63, 64, 65, 1000, 1024, 1100, 3000}) {
    for (char special : {'\0', '\n', '\x1a', '!'}) {
      for (const char* field : {"345", "3%5", "&H1"}) {
        std::string line =
            "12:00:00 DL  " + std::string(field) + " CPS DOOR" + std::string(gap, 'x');
        std::string log = rates + line + special + "Bulletin #\r\n" + rates;
        expect_same(TallyRun{log});
        expect_same(TallyRun{log, 1500});
        expect_same(TallyRun{rates + line});
      }
    }
  }
}

// Plain log lines up to `size` bytes, every one holding a phrase.
std::string filler(std::size_t size) {
  static const char* const kLines[] = {
      "[10:02] - Carol Jones logged on at 2400\r\n",
      "Read NEW Mail\r\n",
      "TETRIS.ZIP downloaded from area 3\r\n",
      "DL  1843 CPS TETRIS.ZIP\r\n",
      "Entered DOOR 4 (TradeWars)\r\n",
      "Read Bulletin #3\r\n",
  };
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += kLines[i % 6];
  out.resize(size, 'z');
  return out;
}

TEST(FastTally, LinesAcrossTheEndOfAFullBlock) {
  // Phrases, line ends and special bytes at every offset around the end of a
  // 64 KiB block, in the buffer as the real reader fills it.
  const std::size_t block = SequentialInput::kBlockSize;
  const std::vector<std::string> tails = {"Sysop paged\r\n",
                                          "xx 123 CPS Read Marked Mail\r\n",
                                          "a\r\r\n",
                                          "\r\n\r\n",
                                          "DO\0OR\r\n"s,
                                          "DOOR\n\rCPS\r\n",
                                          "\x1a DOOR\r\n",
                                          "\r",
                                          "Bulletin #\r\n\n\r\n"};
  for (std::size_t back = 0; back <= 40; ++back) {
    for (const std::string& tail : tails) {
      std::string log = filler(block - back) + "\r\n" + tail + tail + "DOOR\r\n";
      expect_same(TallyRun{log});
      expect_same(TallyRun{std::string(log) + filler(block)});
    }
  }
}

TEST(FastTally, LinesNearTheLongestLine) {
  // 32,766 bytes is the longest line; one more is failure 5 at that line.
  // Bytes 0 do not count towards the length; lines straddle blocks when
  // they start late in one.
  const std::size_t longest = SequentialInput::kLongestLine;
  const std::vector<std::string> ends = {"\r\n", "\r", "\x1a", "", "\n\r\r\n", "\0\r\n"s};
  for (std::size_t lead : {std::size_t{0}, std::size_t{40000}, std::size_t{65536 - 100}}) {
    for (std::size_t size = longest - 2; size <= longest + 2; ++size) {
      for (const std::string& end : ends) {
        for (std::string start : {"[10:02] - 999 CPS", "10:02:03 DL  999 CPS - "}) {
          std::string line = start + std::string(size - start.size() - 10, '.') + "Bulletin #";
          std::string log = filler(lead) + line + end + "DOOR\r\n";
          expect_same(TallyRun{log});
          line[5] = '\0';
          expect_same(TallyRun{filler(lead) + line + end + "DOOR\r\n"});
        }
      }
    }
  }
}

TEST(FastTally, ReadFailuresStrikeAtTheSameLine) {
  // Fail each block read in turn: the count must stop after the same lines.
  std::string log = filler(3000) + "\r\nDOOR\n\rx\r\n" + filler(500);
  for (std::size_t limit : {std::size_t{64}, std::size_t{100}, std::size_t{997}}) {
    TallyOutcome clean = expect_same(TallyRun{log, limit});
    for (int call = 2; call <= static_cast<int>(clean.calls.size()); ++call) {
      TallyOutcome failed = expect_same(TallyRun{log, limit, call});
      EXPECT_TRUE(failed.failure.has_value());
    }
  }
}

// A random log from pieces that matter to the scan: phrases, broken
// phrases, line ends and special bytes, rate fields, plain text.
std::string random_log(std::mt19937& random) {
  static const std::vector<std::string> kPieces = {
      "\r\n",     "\r",     "\n",   std::string(1, '\0'),
      "\x1a",     "\r\r\n", "\n\r", " ",
      "        ", "CPS",    "CP",   "PS",
      "D",        "DOO",    "] -",  "Read ",
      "Read Mar", "1",      "23",   "&H",
      "%",        ".",      "E",    "zzzzzzzzzzzzzzzzzzz",
      "\t",       "#",      "\xff", "-"};
  const std::vector<std::string> whole = phrases();
  std::uniform_int_distribution<int> pieces(0, 60);
  std::string log;
  int count = pieces(random);
  for (int i = 0; i < count; ++i) {
    int kind = random() % 4;
    if (kind == 0) {
      std::string phrase = whole[random() % whole.size()];
      if (random() % 4 == 0) phrase.insert(random() % (phrase.size() + 1), 1, '\0');
      log += phrase;
    } else if (kind == 1) {
      log += std::string(random() % 20, "0123456789ABC"[random() % 13]);
    } else {
      log += kPieces[random() % kPieces.size()];
    }
  }
  return log;
}

TEST(FastTally, RandomLogs) {
  std::mt19937 random(20240601);
  const float starts[] = {0, 1, 16777215, 16777216, 0.5f, -3};
  for (int i = 0; i < 6000; ++i) {
    TallyRun run{random_log(random), kReadLimits[random() % std::size(kReadLimits)]};
    for (float ActivityTally::*value : kTallyValues) run.start.*value = starts[random() % 6];
    if (i % 4 == 0) run.failing_call = 2 + random() % 6;
    expect_same(run);
  }
}

// A scanner the processor does not run is never started: asked for, the
// portable one counts instead (a processor without NEON or AVX2 would stop at
// the first vector instruction). The scanner chosen is one the processor runs.
TEST(FastTally, EveryScannerAskedForCountsOnThisProcessor) {
  EXPECT_TRUE(best_scanner().runs_here());
  EXPECT_STREQ(scanners().front().name, "portable");
  EXPECT_TRUE(scanners().front().runs_here());
  const std::string log = "[10:02] - CAROL JONES\r\n18:28:18 CPS: 12 cps, 790374 bytes\r\n"s +
                          std::string(200, 'x') + "Read Bulletin #3\r\n18:30:01 CPS: 1200 cps\r\n";
  TallyOutcome expected = run_tally(TallyRun{log}, kReferencePath);
  EXPECT_GT(expected.tally.average_cps, 0);
  for (const Scanner& scanner : scanners()) {
    EXPECT_EQ(outcome_difference(expected, run_tally(TallyRun{log}, {scanner.name, &scanner})), "")
        << scanner.name;
  }
}

}  // namespace
