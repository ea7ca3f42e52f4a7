#include "report/sequential_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/failures.h"
#include "report/open_files.h"
#include "support/memory_host.h"
#include "support/test_site.h"

namespace {

// Every line the reader gives for `data`, read as the tally reads: at_end
// first, then read_line.
std::vector<std::string> lines_of(const std::string& data) {
  MemoryHost host;
  host.put("LOG", data);
  OpenFiles files(host);
  SequentialInput input(host, files);
  input.open("LOG", kTestSite);
  std::vector<std::string> lines;
  std::string line;
  while (!input.at_end(kTestSite)) {
    input.read_line(line, kTestSite);
    lines.push_back(line);
  }
  input.close(kTestSite);
  EXPECT_EQ(host.open_handles(), 0u);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(SequentialInput, LineRules) {
  struct Case {
    std::string data;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {std::string("\x1a"
                   "abc\r\n"),
       {}},
      {"abc", {"abc"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a", ""}},
      {"a\rb\rc", {"a", "b", "c"}},
      // Line feeds alone never end a line.
      {"a\nb\nc\n", {"a\nb\nc\n"}},
      // A carriage return right after line feeds stays in the line.
      {"a\n\rb\rc", {"a\n\rb", "c"}},
      {"a\n\n\n\rb\r", {"a\n\n\n\rb"}},
      {"a\n\r\rb", {"a\n\r", "b"}},
      // Bytes 0 are dropped anywhere, also right after line feeds.
      {std::string("a\0b\r\0\r", 6), {"ab", ""}},
      {std::string("a\n\0\rb\r", 6), {"a\n", "b"}},
      // One line feed after the line end is consumed, a second one is not.
      {"a\r\n\nb\r", {"a", "\nb"}},
      {"\r\n", {""}},
      // A byte 26 ends the data, even inside a line or a run of line feeds.
      {std::string("ab\x1a"
                   "cd\r\n"),
       {"ab"}},
      {std::string("a\r\x1a"
                   "b"),
       {"a"}},
      {std::string("a\n\n\x1a"
                   "b\r"),
       {"a\n\n"}},
      {std::string("a\n\x1a"), {"a\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.data), c.lines) << "data '" << c.data << "'";
}

TEST(SequentialInput, LinesStraddleBlocks) {
  // Three lines of 30,000 bytes: the third spans the first block boundary.
  std::string line(30000, 'x');
  EXPECT_EQ(lines_of(line + "\r\n" + line + "\r\n" + line), (Lines{line, line, line}));
  // The CR of a line end as the last byte of a block, its LF the first of the next.
  const std::size_t block = SequentialInput::kBlockSize;
  const std::string two = line + "\r\n" + line + "\r\n";
  std::string tail(block - two.size() - 1, 'b');
  EXPECT_EQ(lines_of(two + tail + "\r\nc\r"), (Lines{line, line, tail, "c"}));
  // A run of line feeds across the boundary, then the carriage return that stays.
  EXPECT_EQ(lines_of(two + tail + "\n\n\rz\r"), (Lines{line, line, tail + "\n\n\rz"}));
}

// The failure that reading `data` as one line raises, 0 if none.
int read_failure(const std::string& data) {
  MemoryHost host;
  host.put("LOG", data);
  OpenFiles files(host);
  SequentialInput input(host, files);
  input.open("LOG", kTestSite);
  std::string line;
  try {
    input.read_line(line, kTestSite);
  } catch (const RunFailure& failure) {
    return failure.number;
  }
  return 0;
}

TEST(SequentialInput, LongestLineAndPastTheEnd) {
  EXPECT_EQ(read_failure(std::string(32766, 'a')), 0);
  EXPECT_EQ(read_failure(std::string(32766, 'a') + "\r"), 0);
  EXPECT_EQ(read_failure(std::string(32767, 'a')), 5);
  // Dropped bytes 0 do not count towards the length.
  EXPECT_EQ(read_failure(std::string(32766, 'a') + std::string(5, '\0')), 0);
  EXPECT_EQ(read_failure(""), 62);
  EXPECT_EQ(read_failure("\x1a"), 62);
}

TEST(SequentialInput, StaysAtItsEndOnceTheDataHasEnded) {
  MemoryHost host;
  host.put("LOG", "a\x1a");
  OpenFiles files(host);
  SequentialInput input(host, files);
  input.open("LOG", kTestSite);
  std::string line;
  input.read_line(line, kTestSite);
  EXPECT_TRUE(input.at_end(kTestSite));
  host.files["LOG"].data = "grown\r\n";
  EXPECT_TRUE(input.at_end(kTestSite));
  EXPECT_THROW(input.read_line(line, kTestSite), RunFailure);
}

TEST(SequentialInput, OpenAndReadFailures) {
  struct Case {
    int open_error;
    int read_error;
    int failure;
  };
  const Case cases[] = {
      {ENOENT, 0, 53}, {ENOTDIR, 0, 76}, {EACCES, 0, 75}, {EWOULDBLOCK, 0, 70},
      {ENOMEM, 0, 7},  {EMFILE, 0, 53},  {0, EISDIR, 75}, {0, EIO, 57},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    host.put("LOG", "abc\r\n");
    if (c.open_error) host.fail_call[1] = c.open_error;
    if (c.read_error) host.fail_call[2] = c.read_error;
    OpenFiles files(host);
    SequentialInput input(host, files);
    int raised = 0;
    try {
      input.open("LOG", kTestSite);
      input.at_end(kTestSite);
    } catch (const RunFailure& failure) {
      raised = failure.number;
    }
    EXPECT_EQ(raised, c.failure) << "open " << c.open_error << " read " << c.read_error;
  }
}

}  // namespace
