// Makes every host call of a clean run fail in turn, with each class of
// error the host can answer, and checks what each run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "contract/call_sites.h"
#include "host/host.h"
#include "report/activity_tally.h"
#include "report/fast_tally.h"
#include "report/open_files.h"
#include "report/report_files.h"
#include "report/run_sequence.h"
#include "report/sequential_input.h"
#include "support/memory_host.h"

namespace {

const char kLog[] =
    "[10:01:02] - Carol Jones logged on\r\n"
    "10:03:00 CPS:120 cps, Zmodem\r\n"
    "  Opened DOOR: TRADEWARS\r\n";

enum ErrorClass { kNotFound, kAccess, kLock, kShort, kDevice, kNoRoom, kClasses };
const int kErrno[kClasses] = {ENOENT, EACCES, EWOULDBLOCK, Host::kShortWrite, EIO, ENOSPC};
const char* const kClassName[kClasses] = {"not found",   "access", "lock",
                                          "short write", "EIO",    "ENOSPC"};

// The failure number each kind of call gives for each class of error; 0 where
// the run recovers (a bulletin file that exists but "is missing" is created
// again and opened).
struct CallFailures {
  const char* call;
  int number[kClasses];
};
const CallFailures kExpected[] = {
    {"open_for_reading", {53, 75, 70, 53, 57, 53}},
    {"read", {75, 75, 70, 75, 57, 75}},
    {"close", {75, 75, 70, 61, 57, 61}},
    {"open_for_update", {0, 75, 70, 75, 57, 75}},
    {"create_empty", {76, 75, 70, 75, 57, 67}},
    {"reopen", {53, 75, 70, 75, 57, 75}},
    {"file_size", {75, 75, 70, 75, 57, 75}},
    {"seek", {75, 75, 70, 75, 57, 75}},
    {"write", {75, 75, 70, 61, 57, 61}},
    {"keep_for_rollback", {75, 75, 70, 75, 57, 75}},
    {"sync", {75, 75, 70, 61, 57, 61}},
};

int expected_number(const std::string& call, ErrorClass error) {
  for (const CallFailures& row : kExpected)
    if (call == row.call) return row.number[error];
  ADD_FAILURE() << "no expectation for " << call;
  return -1;
}

// The address of the (first) failure report in `output`, as XXXX:XXXX.
std::string reported_address(const std::string& output) {
  const std::string words = " in module KESTIV   at address ";
  std::size_t at = output.find(words);
  return at == std::string::npos ? "" : output.substr(at + words.size(), 9);
}

// The address of every listed call site whose step is `segment`.
std::vector<std::string> step_addresses(int segment) {
  std::vector<std::string> addresses;
  for (const CallSiteRow& row : kCallSites) {
    if (row.site.segment != segment) continue;
    addresses.push_back(address_text(row.site));
  }
  return addresses;
}

std::size_t count_reports(const std::string& output) {
  std::size_t reports = 0;
  for (std::size_t at = 0;
       (at = output.find(" in module KESTIV   at address ", at)) != std::string::npos; ++at)
    ++reports;
  return reports;
}

// Checks that each bulletin file is byte for byte as it was in `before`; a
// file the run created is left empty.
void expect_bulletins_as_before(const std::map<std::string, MemoryHost::File>& before,
                                const MemoryHost& host) {
  for (const char* name : {"KESTIV.BBS", "KESTIV.SCR"}) {
    auto old = before.find(name);
    auto now = host.files.find(name);
    if (now == host.files.end()) {
      EXPECT_EQ(old, before.end()) << name << " is gone";
      continue;
    }
    EXPECT_EQ(now->second.data, old == before.end() ? "" : old->second.data) << name;
  }
}

// The old bytes up to the append position, then the whole bulletin.
std::string appended(const std::string& old, const std::string& bulletin) {
  std::size_t start = old.size() > 128 ? old.size() - 128 : 0;
  std::size_t mark = old.find(kEndOfFileMark, start);
  return old.substr(0, mark == std::string::npos ? old.size() : mark) + bulletin;
}

struct Board {
  bool bulletins_exist;
  MemoryHost host() const {
    MemoryHost h;
    h.put("KESTIV.CFG", "Night Owl\r\n");
    h.put("ACTIVITY.LOG", kLog);
    if (bulletins_exist) {
      h.put("KESTIV.BBS", std::string(200, 'p') + "\x1a" + std::string(50, 'q'));
      h.put("KESTIV.SCR", std::string(40, 's'));
    }
    return h;
  }
};

// The kind of each call of a run, as the expectations name them: a second
// open_for_update of the same file right after its creation is the reopen.
std::vector<std::string> call_kinds(const std::vector<std::string>& calls) {
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string kind = calls[i].substr(0, calls[i].find(' '));
    if (kind == "open_for_update" && i > 0 && calls[i - 1].rfind("create_empty", 0) == 0)
      kind = "reopen";
    kinds.push_back(kind);
  }
  return kinds;
}

void sweep(const Board& board) {
  MemoryHost clean = board.host();
  ASSERT_EQ(run_kestiv(clean), 0);
  const std::vector<std::string> kinds = call_kinds(clean.calls);
  std::size_t log_opened = 0;  // the call that opens the activity log
  for (std::size_t i = 0; i < clean.calls.size(); ++i)
    if (clean.calls[i] == "open_for_reading ACTIVITY.LOG") log_opened = i;
  std::size_t log_closed = log_opened + 1;  // the call that closes it
  while (clean.calls[log_closed] != "close") ++log_closed;

  const std::string heading = centre_heading("Night Owl");
  ActivityTally tally;
  {
    MemoryHost counted = board.host();
    OpenFiles files(counted);
    tally_activity_log(counted, files, tally);
  }
  const std::string plain = plain_bulletin(heading, tally);
  const std::string colour = colour_bulletin(heading, tally);

  for (std::size_t k = 1; k <= clean.calls.size(); ++k) {
    for (int c = 0; c < kClasses; ++c) {
      const ErrorClass error = static_cast<ErrorClass>(c);
      MemoryHost host = board.host();
      const std::map<std::string, MemoryHost::File> before = host.files;
      host.fail_call[static_cast<int>(k)] = kErrno[error];
      SCOPED_TRACE("call " + std::to_string(k) + " (" + clean.calls[k - 1] + ") fails with " +
                   kClassName[error]);

      const int status = run_kestiv(host);
      const int number = expected_number(kinds[k - 1], error);
      EXPECT_EQ(status, number);
      EXPECT_EQ(count_reports(host.output), number == 0 ? 0u : 1u) << host.output;
      if (number != 0) {
        // The report names a listed place of the step the failing call belongs
        // to: the board name, the log, or the bulletins.
        const int step = k - 1 < log_opened ? 2 : k - 1 <= log_closed ? 3 : 4;
        const std::vector<std::string> places = step_addresses(step);
        EXPECT_NE(std::find(places.begin(), places.end(), reported_address(host.output)),
                  places.end())
            << "reported at " << reported_address(host.output) << ", step " << step;
      }
      EXPECT_EQ(host.open_handles(), 0u);
      EXPECT_FALSE(host.break_ignored);
      EXPECT_FALSE(host.faults_handled);

      // A failed night leaves both bulletins as they were, whatever failed;
      // a run that recovered appends both whole.
      if (number != 0) {
        expect_bulletins_as_before(before, host);
      } else {
        EXPECT_EQ(host.contents("KESTIV.BBS"),
                  appended(before.count("KESTIV.BBS") ? before.at("KESTIV.BBS").data : "", plain));
        EXPECT_EQ(host.contents("KESTIV.SCR"),
                  appended(before.count("KESTIV.SCR") ? before.at("KESTIV.SCR").data : "", colour));
      }
      EXPECT_EQ(host.noted_files(), 0u);
    }
  }
}

// A termination signal at every file call of a clean run: the noted files
// are put back, so no call is a moment at which a bulletin can be torn.
void terminate_everywhere(const Board& board) {
  MemoryHost clean = board.host();
  const std::map<std::string, MemoryHost::File> original = clean.files;
  ASSERT_EQ(run_kestiv(clean), 0);
  for (const char* name : {"KESTIV.BBS", "KESTIV.SCR"}) {
    auto old = original.find(name);
    ASSERT_TRUE(clean.files.count(name));
    EXPECT_GT(clean.contents(name).size(), old == original.end() ? 0 : old->second.data.size());
  }
  for (std::size_t k = 1; k <= clean.calls.size(); ++k) {
    MemoryHost host = board.host();
    const std::map<std::string, MemoryHost::File> before = host.files;
    host.terminate_at_call = static_cast<int>(k);
    SCOPED_TRACE("terminated at call " + std::to_string(k) + " (" + clean.calls[k - 1] + ")");
    EXPECT_THROW(run_kestiv(host), MemoryHost::Terminated);
    expect_bulletins_as_before(before, host);
  }
}

TEST(FaultSweep, GoodRunAppendsWholeBulletins) {
  for (bool exist : {false, true}) {
    MemoryHost host = Board{exist}.host();
    const std::map<std::string, MemoryHost::File> before = host.files;
    ASSERT_EQ(run_kestiv(host), 0);
    const std::string heading = centre_heading("Night Owl");
    ActivityTally tally;
    {
      MemoryHost counted = Board{exist}.host();
      OpenFiles files(counted);
      tally_activity_log(counted, files, tally);
    }
    auto old = [&](const char* name) {
      auto found = before.find(name);
      return found == before.end() ? std::string() : found->second.data;
    };
    EXPECT_EQ(host.contents("KESTIV.BBS"),
              appended(old("KESTIV.BBS"), plain_bulletin(heading, tally)));
    EXPECT_EQ(host.contents("KESTIV.SCR"),
              appended(old("KESTIV.SCR"), colour_bulletin(heading, tally)));
    EXPECT_EQ(host.noted_files(), 0u);
  }
}

TEST(FaultSweep, TerminationAtEveryCallWithNewBulletinFiles) {
  terminate_everywhere(Board{false});
}

TEST(FaultSweep, TerminationAtEveryCallWithExistingBulletinFiles) {
  terminate_everywhere(Board{true});
}

TEST(FaultSweep, EveryCallOfARunWithNewBulletinFiles) {
  sweep(Board{false});
}

TEST(FaultSweep, EveryCallOfARunWithExistingBulletinFiles) {
  sweep(Board{true});
}

}  // namespace
