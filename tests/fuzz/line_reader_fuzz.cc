// Holds SequentialInput against a second, plain reading of the line rules on
// arbitrary bytes: a line ends at a carriage return that does not follow a
// line feed, one line feed after it goes with it, bytes 0 are dropped, a
// byte 26 ends the data, and a line of 32,767 bytes is failure 5.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/failures.h"
#include "report/open_files.h"
#include "report/sequential_input.h"
#include "support/memory_host.h"
#include "support/test_site.h"

namespace {

struct Reading {
  std::vector<std::string> lines;
  int failure = 0;
};

Reading plain_reading(std::string data) {
  Reading reading;
  if (std::size_t mark = data.find(kEndOfFileMark); mark != std::string::npos) data.resize(mark);
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    bool after_line_feed = false;
    while (i < data.size()) {
      char c = data[i++];
      if (c == '\r' && !after_line_feed) {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      if (c == '\0') {
        after_line_feed = false;
        continue;
      }
      // A line feed, and the byte after a run of them, belong to the line.
      after_line_feed = c == '\n';
      line += c;
      if (line.size() > SequentialInput::kLongestLine) {
        reading.failure = 5;
        return reading;
      }
    }
    reading.lines.push_back(line);
  }
  return reading;
}

Reading reader_reading(const std::string& data, std::size_t read_limit) {
  Reading reading;
  MemoryHost host;
  host.put("LOG", data);
  host.read_limit = read_limit;
  OpenFiles files(host);
  SequentialInput input(host, files);
  try {
    input.open("LOG", kTestSite);
    std::string line;
    while (!input.at_end(kTestSite)) {
      input.read_line(line, kTestSite);
      reading.lines.push_back(line);
    }
    input.close(kTestSite);
  } catch (const RunFailure& failure) {
    reading.failure = failure.number;
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte sets how many bytes a block read gives (0: whole blocks).
  std::size_t read_limit = data[0] ? data[0] : static_cast<std::size_t>(-1);
  std::string log(reinterpret_cast<const char*>(data + 1), size - 1);
  Reading expected = plain_reading(log);
  Reading got = reader_reading(log, read_limit);
  if (got.failure != expected.failure || (!got.failure && got.lines != expected.lines)) {
    std::fprintf(stderr, "reader: failure %d, %zu lines; plain reading: failure %d, %zu lines\n",
                 got.failure, got.lines.size(), expected.failure, expected.lines.size());
    std::abort();
  }
  return 0;
}
