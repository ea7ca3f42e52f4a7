#include "history/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Read {
  std::string text;
  std::uint64_t size, start, end;
  bool ended, cut;
  friend bool operator==(const Read&, const Read&) = default;
};

std::ostream& operator<<(std::ostream& out, const Read& r) {
  return out << "{" << r.text.size() << " bytes, size " << r.size << ", " << r.start << "-" << r.end
             << (r.ended ? "" : ", open") << (r.cut ? ", cut" : "") << "}";
}

// The lines of `text` in pieces of `piece` bytes, from `offset`.
std::vector<Read> lines_of(const std::string& text, std::size_t piece, std::uint64_t offset = 0) {
  std::vector<Read> lines;
  LineReader reader(
      [&lines](const LineReader::Line& line) {
        lines.push_back(
            {std::string(line.text), line.size, line.start, line.end, line.ended, line.cut()});
        return true;
      },
      offset);
  for (std::size_t at = 0; at < text.size(); at += piece) reader.take(text.substr(at, piece));
  reader.end();
  return lines;
}

TEST(LineReader, LinesComeWholeHoweverTheTextIsCut) {
  const std::size_t kept = LineReader::kLineKept;
  const std::string at_limit(kept, 'a'), past(kept + 1, 'b'), huge(3 * kept, 'c');
  const std::string text = "one\r\n\ntwo\n" + at_limit + "\r\n" + past + "\r\n" + huge + "\n" +
                           at_limit + "\r" + "\nlast\r";
  std::uint64_t a = 5, b = a + 1, c = b + 4, d = c + kept + 2, e = d + kept + 3,
                f = e + 3 * kept + 1, g = f + kept + 2;
  const std::vector<Read> expected = {
      {"one", 3, 0, a, true, false},
      {"", 0, a, b, true, false},
      {"two", 3, b, c, true, false},
      {at_limit, kept, c, d, true, false},  // its carriage return is no part of it
      {past.substr(0, kept), kept + 1, d, e, true, true},
      {huge.substr(0, kept), 3 * kept, e, f, true, true},
      {at_limit, kept, f, g, true, false},
      {"last\r", 5, g, g + 5, false, false},  // a write cut short, with what it left
  };
  for (std::size_t piece : {1, 2, 3, 64, 511, 512, 513, 4096}) {
    EXPECT_EQ(lines_of(text, piece), expected) << "pieces of " << piece;
  }
  // From an offset in a larger text, as a look at a file's end reads.
  EXPECT_EQ(lines_of("x\r\ny", 2, 100),
            (std::vector<Read>{{"x", 1, 100, 103, true, false}, {"y", 1, 103, 104, false, false}}));
  EXPECT_TRUE(lines_of("", 7).empty());
}

TEST(LineReader, ALineOfAnyLengthHoldsOnlyItsStart) {
  // A gigabyte of zeros, as a power cut may leave: the reader holds the
  // first bytes, and counts the rest.
  std::uint64_t count = 0, size = 0;
  LineReader reader([&](const LineReader::Line& line) {
    ++count;
    size = line.size;
    EXPECT_EQ(line.text.size(), LineReader::kLineKept);
    return true;
  });
  const std::string zeros(1 << 20, '\0');
  for (int i = 0; i < 1024; ++i) reader.take(zeros);
  reader.end();
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(size, 1ull << 30);
}

TEST(LineReader, TheReaderStopsWhenAsked) {
  int seen = 0;
  LineReader reader([&seen](const LineReader::Line&) { return ++seen < 2; });
  EXPECT_FALSE(reader.take("a\nb\nc\n"));
  EXPECT_FALSE(reader.end());
  EXPECT_EQ(seen, 2);
}

TEST(LineReader, ALineIsKnownByItsTextAndLengthAndATornCopyByItsStart) {
  const std::string line = "2026-12-25 04:30:00,0,3,,,,,,,,,,,,,,";
  const std::size_t part = 2 * LineReader::kLineKept;  // past the start kept
  const std::string long_line = line + "\"" + std::string(2 * part, 'x') + "\"";
  struct Case {
    std::string text;  // the history's end, as read
    bool is, torn, long_is, long_torn;
  };
  const Case cases[] = {
      {line + "\r\n", true, false, false, false},
      {line + "\n", true, false, false, false},  // saved by a program that writes LF
      {line + "x\r\n", false, false, false, false},
      {line.substr(0, 10), false, true, false, true},
      {line + "\r", false, true, false, false},
      {line, false, true, false, true},
      {"2026-12-25 04:31", false, false, false, false},
      {long_line + "\r\n", false, false, true, false},
      {long_line.substr(0, part), false, false, false, true},
      // Past the start kept, a line of its length is taken as it.
      {long_line.substr(0, part) + "y" + long_line.substr(part + 1) + "\r\n", false, false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::vector<LineReader::Line> read;
    std::vector<std::string> texts;
    LineReader reader([&](const LineReader::Line& l) {
      texts.emplace_back(l.text);
      read.push_back(l);
      return true;
    });
    reader.take(c.text);
    reader.end();
    ASSERT_EQ(read.size(), 1u);
    read[0].text = texts[0];
    EXPECT_EQ(is_line(read[0], line), c.is);
    EXPECT_EQ(is_torn_copy(read[0], line), c.torn);
    EXPECT_EQ(is_line(read[0], long_line), c.long_is);
    EXPECT_EQ(is_torn_copy(read[0], long_line), c.long_torn);
  }
}

}  // namespace
