#include "contract/failure_line.h"

#include <gtest/gtest.h>

#include "console/failures.h"
#include "contract/call_sites.h"
#include "nightly/failure_line.h"

namespace {

TEST(FailureLineContract, WhatKestivWritesTheNightlyJobReadsBack) {
  // Every failure at every place of the run: the report kestiv writes after
  // its screen text, and what the nightly job makes of it.
  for (const CatalogueRow& row : kFailureCatalogue) {
    for (const CallSiteRow& site : kCallSites) {
      std::string written = "KESTIV REPORT\r\nOPENING ACTIVITY.LOG\r\n" +
                            failure_report(failure_at(row.number, site.site));
      std::string line = last_failure_line(written);
      auto read = read_failure_line(line);
      ASSERT_TRUE(read) << written;
      EXPECT_EQ(read->number, row.number) << line;
      EXPECT_EQ(read->where, site.site) << line;
      EXPECT_EQ("\r\n" + line + "\r\n", failure_report(failure_at(row.number, site.site)));
    }
  }
}

TEST(FailureLineContract, TheDivideFaultsConstantIsTheLineOfItsRule) {
  EXPECT_EQ(std::string(failure_report_constant<11, CallSite{0x0001, 0x0002}>().data()),
            "\r\n" + make_failure_line(11, {0x0001, 0x0002}) + "\r\n");
  EXPECT_EQ(make_failure_line(53, {0x0002, 0x0001}),
            "File not found in module KESTIV   at address 0002:0001");
  EXPECT_EQ(make_failure_line(300, {0xABCD, 0x00EF}),
            "Unprintable error in module KESTIV   at address ABCD:00EF");
}

TEST(FailureLineContract, LinesOfAnotherFormAreNone) {
  const char* const others[] = {
      "",
      "Not run as root in a directory that others may write",
      "File not found in module KESTIV   at address 0002:001",   // three digits
      "File not found in module KESTIV   at address 0002:00a1",  // lower case
      "File not found in module KESTIV   at address 0002-0001",
      "File not found in module KESTIV   at address 0002:0001 ",
      "File not found in module KESTIV  at address 0002:0001",  // two blanks
      "No such text in module KESTIV   at address 0002:0001",   // not in the catalogue
      // Cut short after the module, as a report that was never finished:
      "File not found in module KESTIV   at address ",
      "File not found in module KESTIV   at address 0",
      "File not found in module KESTIV   at address 00",
      "File not found in module KESTIV   at address 000",
      "File not found in module KESTIV   at address 0002",
  };
  for (const char* line : others) EXPECT_FALSE(read_failure_line(line)) << line;
  // The same text with its whole address is read (every whole line is, above).
  EXPECT_TRUE(read_failure_line("File not found in module KESTIV   at address 0002:0001"));
}

}  // namespace
