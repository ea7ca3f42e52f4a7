#include "nightly/failure_line.h"

#include <gtest/gtest.h>

namespace {

TEST(FailureLine, TheLastLineOfTheReportsShape) {
  struct Case {
    const char* output;
    const char* line;
  };
  const Case cases[] = {
      {"KESTIV REPORT\r\nOPENING ACTIVITY.LOG\r\n"
       "\r\nFile not found in module KESTIV   at address 0003:0001\r\n",
       "File not found in module KESTIV   at address 0003:0001"},
      // A second report while the run ends: its line is the one kept.
      {"\r\nDisk full in module KESTIV   at address 0004:0005\r\n"
       "\r\nDevice I/O error in module KESTIV   at address 0004:0005\r\n",
       "Device I/O error in module KESTIV   at address 0004:0005"},
      {"\r\nNot run as root in a directory that others may write: ...\r\n", ""},
      {"Board in module KESTIV   at address 12:34\r\n", ""},      // no address of the form
      {"Board in module KESTIV   at address 00a3:0001\r\n", ""},  // lower-case digits
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(last_failure_line(c.output), c.line) << c.output;
}

}  // namespace
