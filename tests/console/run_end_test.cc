#include "console/run_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/failures.h"
#include "console/text_screen.h"
#include "support/memory_host.h"
#include "support/test_site.h"

namespace {

const std::string kPrompt = "\r\nHit any key to return to system";

TEST(RunEnd, KeyWaitOnlyAfterAFailureWithBothHandlesOnTheConsole) {
  struct Case {
    const char* what;
    bool failed;
    bool internal;
    bool input_console;
    bool output_console;
    bool waits;
    int status;
  };
  const Case cases[] = {
      {"normal end at the console", false, false, true, true, false, 0},
      {"numbered failure at the console", true, false, true, true, true, 53},
      {"internal failure at the console", true, true, true, true, true, 1},
      {"input from a file", true, false, false, true, false, 53},
      {"output to a file", true, false, true, false, false, 53},
      {"neither on the console", true, true, false, false, false, 1},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    TextScreen screen(host);
    host.ignore_break();
    host.install_fault_handlers();
    host.steps.clear();
    RunState run;
    run.input_is_console = c.input_console;
    run.output_is_console = c.output_console;
    if (c.failed) {
      run.last_failure = failure_at(c.internal ? 0 : 53, kTestSite);
    }
    EXPECT_EQ(end_run(
                  host, run, [] {}, screen),
              c.status)
        << c.what;
    std::vector<std::string> expected;
    if (c.waits) expected = {"out:" + kPrompt, "discard_typed_keys", "read_key", "out:\r\n"};
    expected.push_back("restore_break");
    expected.push_back("restore_fault_handlers");
    EXPECT_EQ(host.steps, expected) << c.what;
  }
}

TEST(RunEnd, StartUpRefusalHasNoModulePartAndNoWait) {
  MemoryHost host;
  host.stdin_console = host.stdout_console = true;
  host.install_fault_handlers();
  EXPECT_EQ(refuse_start(host, "Out of memory"), 1);
  EXPECT_EQ(host.output, "\r\nOut of memory\r\n");
  EXPECT_FALSE(host.faults_handled);
  EXPECT_EQ(host.keys_read + host.keys_discarded, 0);
  EXPECT_FALSE(host.break_ignored);  // never touched
}

}  // namespace
