#include "contract/call_sites.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/failures.h"
#include "host/failure_numbers.h"

namespace {

// The rows of the manual's table of addresses, as the manual's source writes
// them: address, file and what the run was doing, tab-separated.
std::vector<std::string> manual_rows() {
  std::ifstream page(KESTIV_SOURCE_DIR "/doc/kestiv.1");
  EXPECT_TRUE(page) << "no manual page";
  std::vector<std::string> rows;
  std::string line;
  bool in_section = false, in_table = false;
  while (std::getline(page, line)) {
    if (line.rfind(".SH", 0) == 0) in_section = line == ".SH FAILURE ADDRESSES";
    if (!in_section) continue;
    if (line == ".TS") in_table = true;
    if (line == ".TE") in_table = false;
    // Table rows start with an address; the heading and rule do not.
    if (in_table && line.size() > 9 && line[4] == ':' && line[9] == '\t') rows.push_back(line);
  }
  return rows;
}

TEST(CallSites, TheManualListsEveryAddressAsTheProgramDoes) {
  std::vector<std::string> expected;
  for (const CallSiteRow& row : kCallSites) {
    std::string file = row.file == "-" ? "\\-" : std::string(row.file);
    expected.push_back(address_text(row.site) + "\t" + file + "\t" + std::string(row.doing));
  }
  EXPECT_EQ(manual_rows(), expected);
}

TEST(CallSites, TheDivideFaultHandlerWritesTheReportOfItsListedPlace) {
  EXPECT_EQ(failure_report(failure_at(kDivisionByZero, kDivideFault)), kDivideFaultReport.data());
}

TEST(CallSites, EveryPlaceHasAnAddressOfItsOwn) {
  std::set<std::string> seen;
  for (const CallSiteRow& row : kCallSites) {
    EXPECT_NE(row.site.segment, 0) << row.doing;
    EXPECT_TRUE(seen.insert(address_text(row.site)).second) << address_text(row.site) << " twice";
  }
}

}  // namespace
