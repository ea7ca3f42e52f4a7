// Makes every host call of a clean run fail in turn, with each class of
// error the host can answer, and checks what each run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "report/activity_tally.h"
#include "report/call_sites.h"
#include "report/fast_tally.h"
#include "report/open_files.h"
#include "report/report_files.h"
#include "report/run_sequence.h"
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

// Whether `now` is `old` with (a prefix of) `bulletin` written from its
// append position on, and no other byte changed.
bool only_appended(const std::string& old, const std::string& now, const std::string& bulletin) {
  if (now == old) return true;
  std::size_t start = old.size() > 128 ? old.size() - 128 : 0;
  std::size_t mark = old.find('\x1a', start);
  std::size_t position = mark == std::string::npos ? old.size() : mark;
  if (now.size() < position || now.compare(0, position, old, 0, position) != 0) return false;
  for (std::size_t m = 0; m <= bulletin.size() && position + m <= now.size(); ++m) {
    std::string expected = old.substr(0, position) + bulletin.substr(0, m);
    if (expected.size() < old.size()) expected += old.substr(expected.size());
    if (expected == now) return true;
  }
  return false;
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

      for (const char* name : {"KESTIV.BBS", "KESTIV.SCR"}) {
        auto old = before.find(name);
        auto now = host.files.find(name);
        if (k - 1 <= log_closed) {
          // Nothing is written before the whole log has been read.
          EXPECT_EQ(now != host.files.end(), old != before.end()) << name;
          if (old != before.end()) {
            EXPECT_EQ(now->second.data, old->second.data) << name;
          }
          continue;
        }
        if (now == host.files.end()) continue;
        const std::string old_data = old == before.end() ? "" : old->second.data;
        EXPECT_TRUE(only_appended(old_data, now->second.data,
                                  std::string(name) == "KESTIV.BBS" ? plain : colour))
            << name << " holds " << now->second.data.size() << " bytes";
      }
    }
  }
}

TEST(FaultSweep, EveryCallOfARunWithNewBulletinFiles) {
  sweep(Board{false});
}

TEST(FaultSweep, EveryCallOfARunWithExistingBulletinFiles) {
  sweep(Board{true});
}

}  // namespace
