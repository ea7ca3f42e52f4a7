#include "report/run_sequence.h"

#include <gtest/gtest.h>

#include <string>

#include "report/report_files.h"
#include "support/memory_host.h"

namespace {

// The heading line (line 2) of the plain bulletin a run wrote.
std::string heading_written(MemoryHost& host) {
  const std::string& bbs = host.contents("KESTIV.BBS");
  std::size_t start = bbs.find("\r\n") + 2;
  return bbs.substr(start, bbs.find("\r\n", start) - start);
}

TEST(RunSequence, BoardNameIsTheWholeFirstLine) {
  struct Case {
    std::string config;
    std::string name;
  };
  const Case cases[] = {
      {"Night Owl", "Night Owl"},
      {"Night Owl\r\nrest\r\n", "Night Owl"},
      {"\r\nsecond", ""},
      {"  padded  \r", "  padded  "},
      {"one\ntwo\nthree\rfour", "one\ntwo\nthree"},
      {"ends\x1a"
       "later\r",
       "ends"},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    host.stdout_console = true;  // the screen's text stays off standard output
    host.put("KESTIV.CFG", c.config);
    host.put("ACTIVITY.LOG", "");
    EXPECT_EQ(run_kestiv(host), 0);
    EXPECT_EQ(heading_written(host), centre_heading(c.name)) << c.config;
    EXPECT_EQ(host.output, "");
  }
}

TEST(RunSequence, FailuresBeforeTheBulletinsLeaveThemUntouched) {
  struct Case {
    const char* what;
    bool config;
    std::string config_data;
    bool log;
    std::string log_data;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"no configuration", false, "", true, "", 53, "File not found"},
      {"empty configuration", true, "", true, "", 62, "Input past end of file"},
      {"configuration starting with byte 26", true, "\x1aName", true, "", 62,
       "Input past end of file"},
      {"no activity log", true, "BBS", false, "", 53, "File not found"},
      {"rejected rate field", true, "BBS", true, "Xfer at CPS: .5%\r\n", 13, "Type mismatch"},
      {"over-long line", true, "BBS", true, std::string(40000, 'a'), 5, "Illegal function call"},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    host.stdout_console = true;  // the screen's text stays off standard output
    if (c.config) host.put("KESTIV.CFG", c.config_data);
    if (c.log) host.put("ACTIVITY.LOG", c.log_data);
    host.put("KESTIV.BBS", "old plain");
    EXPECT_EQ(run_kestiv(host), c.status) << c.what;
    EXPECT_EQ(host.contents("KESTIV.BBS"), "old plain") << c.what;
    EXPECT_EQ(host.files.count("KESTIV.SCR"), 0u) << c.what;
    EXPECT_EQ(host.open_handles(), 0u) << c.what;
    // CR LF, the text, the module part, the call site XXXX:XXXX, CR LF.
    const std::string prefix = std::string("\r\n") + c.text + " in module KESTIV   at address ";
    ASSERT_EQ(host.output.size(), prefix.size() + 9 + 2) << c.what;
    EXPECT_EQ(host.output.substr(0, prefix.size()), prefix) << c.what;
    EXPECT_EQ(host.output[prefix.size() + 4], ':') << c.what;
    EXPECT_EQ(host.output.substr(prefix.size() + 9), "\r\n") << c.what;
  }
}

TEST(RunSequence, CallSiteMarksThePlaceThatFailed) {
  MemoryHost no_config, no_log;
  no_config.stdout_console = no_log.stdout_console = true;
  no_log.put("KESTIV.CFG", "BBS");
  run_kestiv(no_config);
  run_kestiv(no_log);
  EXPECT_NE(no_config.output, no_log.output);  // same text, different places
  MemoryHost again;
  again.stdout_console = true;
  run_kestiv(again);
  EXPECT_EQ(again.output, no_config.output);
}

TEST(RunSequence, OnlyOneInputFileIsOpenAtATime) {
  MemoryHost host;
  host.put("KESTIV.CFG", "BBS\r\n");
  host.put("ACTIVITY.LOG", "DOOR\r\n");
  EXPECT_EQ(run_kestiv(host), 0);
  std::vector<std::string> opens_and_closes;
  for (const std::string& call : host.calls)
    if (call.rfind("open", 0) == 0 || call == "close") opens_and_closes.push_back(call);
  EXPECT_EQ(opens_and_closes,
            (std::vector<std::string>{
                "open_for_reading KESTIV.CFG", "close", "open_for_reading ACTIVITY.LOG", "close",
                // missing: tried, created, opened
                "open_for_update KESTIV.BBS", "open_for_update KESTIV.BBS",
                "open_for_update KESTIV.SCR", "open_for_update KESTIV.SCR", "close", "close"}));
}

TEST(RunSequence, IdentityRefusalComesBeforeAnyFileOrScreen) {
  MemoryHost host;
  host.stdin_console = host.stdout_console = host.display = true;
  host.put("KESTIV.CFG", "BBS\r\n");
  host.put("ACTIVITY.LOG", "DOOR\r\n");
  host.identity_refusal = "Not run: no one user owns this place";
  EXPECT_EQ(run_kestiv(host), 1);
  EXPECT_EQ(host.steps,
            (std::vector<std::string>{"install_fault_handlers", "take_board_identity", "out:\r\n",
                                      "out:Not run: no one user owns this place", "out:\r\n",
                                      "restore_fault_handlers"}));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(host.display_bytes, "");
  EXPECT_EQ(host.files.size(), 2u);  // no bulletin created
  EXPECT_FALSE(host.faults_handled);
}

TEST(RunSequence, MemoryRunningOutEndsTheRunInOrder) {
  MemoryHost host;
  host.stdout_console = true;
  host.put("KESTIV.CFG", "BBS\r\n");
  host.put("ACTIVITY.LOG", "DOOR\r\n");
  host.out_of_memory_at.insert(5);  // while the activity log is open
  EXPECT_EQ(run_kestiv(host), 7);
  EXPECT_NE(host.output.find("\r\nOut of memory in module KESTIV   at address "),
            std::string::npos);
  EXPECT_EQ(host.open_handles(), 0u);
  EXPECT_FALSE(host.break_ignored);
  EXPECT_EQ(host.files.count("KESTIV.BBS"), 0u);
}

}  // namespace
