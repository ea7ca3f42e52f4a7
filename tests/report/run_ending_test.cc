// Whole runs on the in-memory host: how each one ends, its reports, its
// key wait and its exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "console/run_end.h"
#include "report/run_sequence.h"
#include "support/memory_host.h"

namespace {

const std::string kPrompt = "\r\nHit any key to return to system";

// The report's form: CR LF, the text, the module part, the call site, CR LF.
std::regex report_line(const std::string& text) {
  return std::regex("\r\n" + text + " in module KESTIV   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
}

bool is_report(const std::string& output, const std::string& text) {
  return std::regex_match(output, report_line(text));
}

// The failure reports among the writes to standard output (which also carry
// the screen's text when standard output is not the console).
std::vector<std::string> reports(const MemoryHost& host) {
  static const std::regex any_report(
      "\r\n[^\r\n]+ in module KESTIV   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  std::vector<std::string> found;
  for (const std::string& step : host.steps)
    if (step.rfind("out:", 0) == 0 && std::regex_match(step.substr(4), any_report))
      found.push_back(step.substr(4));
  return found;
}

// A board whose run goes through without a failure.
MemoryHost good_board() {
  MemoryHost host;
  host.put("KESTIV.CFG", "The Night Owl\r\n");
  host.put("ACTIVITY.LOG", "Opened DOOR: TRADEWARS\r\n10:03:00 CPS:120 cps\r\n");
  return host;
}

// Makes the `nth` call named `call` (as MemoryHost::calls records it) fail
// with `error`, counted on a probe run of the same board.
void fail_nth(MemoryHost& host, const std::string& call, int nth, int error) {
  MemoryHost probe = host;
  run_kestiv(probe);
  int seen = 0;
  for (std::size_t i = 0; i < probe.calls.size(); ++i)
    if (probe.calls[i] == call && ++seen == nth) {
      host.fail_call[static_cast<int>(i) + 1] = error;
      return;
    }
  FAIL() << "no call " << nth << " of " << call;
}

// The steps of a run from its first write to standard output on.
std::vector<std::string> steps_from_output(const MemoryHost& host) {
  std::vector<std::string> tail;
  bool started = false;
  for (const std::string& step : host.steps) {
    started = started || step.rfind("out:", 0) == 0;
    if (started) tail.push_back(step);
  }
  return tail;
}

// After the report lines of a failure at a console, the steps that end the
// run: the prompt, the wait for a key, and the settings put back.
void expect_console_ending(const std::vector<std::string>& tail, std::size_t reports) {
  ASSERT_GE(tail.size(), reports);
  EXPECT_EQ(std::vector<std::string>(tail.begin() + reports, tail.end()),
            (std::vector<std::string>{"out:" + kPrompt, "discard_typed_keys", "read_key",
                                      "out:\r\n", "restore_break", "restore_fault_handlers"}));
}

TEST(RunEnding, MissingConfigurationAtTheConsole) {
  MemoryHost host;
  host.stdin_console = host.stdout_console = true;
  host.put("KESTIV.BBS", "old");
  EXPECT_EQ(run_kestiv(host), 53);
  ASSERT_GE(host.steps.size(), 3u);
  // Handlers first, the identity before any file, then the break; the
  // handlers and the break are put back at the very end.
  EXPECT_EQ(host.steps[0], "install_fault_handlers");
  EXPECT_EQ(host.steps[1], "take_board_identity");
  EXPECT_EQ(host.steps[2], "ignore_break");
  std::vector<std::string> tail = steps_from_output(host);
  ASSERT_EQ(tail.size(), 7u);
  EXPECT_TRUE(is_report(tail[0].substr(4), "File not found")) << tail[0];
  expect_console_ending(tail, 1);
  EXPECT_EQ(host.calls, std::vector<std::string>{"open_for_reading KESTIV.CFG"});
  EXPECT_EQ(host.contents("KESTIV.BBS"), "old");
  EXPECT_FALSE(host.break_ignored);
  EXPECT_FALSE(host.faults_handled);
}

TEST(RunEnding, NormalRunWritesNothingAndWaitsForNoKey) {
  MemoryHost host = good_board();
  host.stdin_console = host.stdout_console = true;
  EXPECT_EQ(run_kestiv(host), 0);
  EXPECT_EQ(host.output, "");
  EXPECT_EQ(host.keys_read + host.keys_discarded, 0);
  EXPECT_FALSE(host.break_ignored);
  EXPECT_FALSE(host.faults_handled);
}

// Every failure number this host can raise in a run, with its text, the
// report's form and the exit status. 11 comes from the divide fault handler
// (below).
TEST(RunEnding, EveryFailureTheHostCanRaise) {
  struct Case {
    int number;
    const char* text;
    void (*prepare)(MemoryHost&);
  };
  const Case cases[] = {
      {5, "Illegal function call",
       [](MemoryHost& h) { h.put("ACTIVITY.LOG", std::string(32767, 'a')); }},
      {7, "Out of memory",
       [](MemoryHost& h) { fail_nth(h, "open_for_reading ACTIVITY.LOG", 1, ENOMEM); }},
      {13, "Type mismatch", [](MemoryHost& h) { h.put("ACTIVITY.LOG", "Xfer at CPS: .5%\r\n"); }},
      {24, "Device timeout",
       [](MemoryHost& h) {
         h.files["ACTIVITY.LOG"].character_device = true;
         fail_nth(h, "read", 2, ETIMEDOUT);
       }},
      {53, "File not found", [](MemoryHost& h) { h.files.erase("KESTIV.CFG"); }},
      {57, "Device I/O error", [](MemoryHost& h) { fail_nth(h, "read", 2, EIO); }},
      {61, "Disk full", [](MemoryHost& h) { h.disk_room = 600; }},
      {62, "Input past end of file", [](MemoryHost& h) { h.put("KESTIV.CFG", "\x1a"); }},
      {67, "Too many files",
       [](MemoryHost& h) { fail_nth(h, "create_empty KESTIV.SCR", 1, ENOSPC); }},
      {68, "Device unavailable",
       [](MemoryHost& h) { fail_nth(h, "open_for_reading KESTIV.CFG", 1, ENXIO); }},
      {70, "Permission denied", [](MemoryHost& h) { h.locked.insert("ACTIVITY.LOG"); }},
      {71, "Disk not ready",
       [](MemoryHost& h) { fail_nth(h, "open_for_update KESTIV.BBS", 1, ENOMEDIUM); }},
      {72, "Disk-media error", [](MemoryHost& h) { fail_nth(h, "read", 1, EMEDIUMTYPE); }},
      {75, "Path/File access error", [](MemoryHost& h) { h.files["KESTIV.BBS"].writable = false; }},
      {76, "Path not found",
       [](MemoryHost& h) { fail_nth(h, "open_for_reading ACTIVITY.LOG", 1, ENOTDIR); }},
  };
  for (const Case& c : cases) {
    MemoryHost host = good_board();
    c.prepare(host);
    EXPECT_EQ(run_kestiv(host), c.number) << c.text;
    std::vector<std::string> lines = reports(host);
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_TRUE(is_report(lines[0], c.text)) << c.text << ": " << lines[0];
    EXPECT_EQ(host.open_handles(), 0u) << c.text;
  }
}

// The plain bulletin's first two blocks fit and the colour bulletin's first
// block falls short: both files are put back (here: left empty, as the run
// created them), and the plain file's held rest is dropped, not written.
TEST(RunEnding, DiskFullPutsBothBulletinsBack) {
  MemoryHost host = good_board();
  host.stdin_console = host.stdout_console = true;
  host.disk_room = 1024 + 100;
  EXPECT_EQ(run_kestiv(host), 61);
  EXPECT_EQ(host.contents("KESTIV.BBS"), "");
  EXPECT_EQ(host.contents("KESTIV.SCR"), "");
  EXPECT_EQ(host.open_handles(), 0u);
  std::vector<std::string> tail = steps_from_output(host);
  ASSERT_EQ(tail.size(), 7u);
  EXPECT_TRUE(is_report(tail[0].substr(4), "Disk full")) << tail[0];
  expect_console_ending(tail, 1);
}

// The same night, and the plain file's close fails too when the ending
// closes it: a second report with the first one's call site.
TEST(RunEnding, CloseThatFailsWhileEndingIsReportedAtTheFirstCallSite) {
  MemoryHost first = good_board();
  first.disk_room = 1024 + 100;
  EXPECT_EQ(run_kestiv(first), 61);
  ASSERT_EQ(first.calls.back(), "close");

  MemoryHost host = good_board();
  host.stdin_console = host.stdout_console = true;
  host.disk_room = 1024 + 100;
  host.fail_call[static_cast<int>(first.calls.size())] = EIO;
  EXPECT_EQ(run_kestiv(host), 61);
  EXPECT_EQ(host.contents("KESTIV.BBS"), "");
  EXPECT_EQ(host.open_handles(), 0u);
  std::vector<std::string> tail = steps_from_output(host);
  ASSERT_EQ(tail.size(), 8u);
  EXPECT_TRUE(is_report(tail[0].substr(4), "Disk full")) << tail[0];
  EXPECT_TRUE(is_report(tail[1].substr(4), "Device I/O error")) << tail[1];
  EXPECT_EQ(tail[1].substr(tail[1].size() - 11), tail[0].substr(tail[0].size() - 11));
  expect_console_ending(tail, 2);
}

TEST(RunEnding, SecondFailureKeepsItsTextAndTheFirstStatus) {
  MemoryHost host = good_board();
  host.put("ACTIVITY.LOG", "Xfer at CPS: .5%\r\n");
  // The activity log, left open by the failure, cannot be closed.
  fail_nth(host, "close", 2, EIO);
  EXPECT_EQ(run_kestiv(host), 13);
  std::vector<std::string> lines = reports(host);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(is_report(lines[0], "Type mismatch")) << lines[0];
  EXPECT_TRUE(is_report(lines[1], "Device I/O error")) << lines[1];
  // Both carry the call site of the first failure.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 11), lines[1].substr(lines[1].size() - 11));
  EXPECT_EQ(host.open_handles(), 0u);
}

}  // namespace
