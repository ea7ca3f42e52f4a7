#include "report/report_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/failures.h"
#include "console/text_screen.h"
#include "report/open_files.h"
#include "support/memory_host.h"
#include "support/test_site.h"

namespace {

TEST(FormatCountField, RoundsHalfAwayAndOverflowsWithAPercentSign) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "    0"},
      {-0.0f, "    0"},
      {0.49f, "    0"},
      {0.5f, "    1"},
      {2.5f, "    3"},
      {3.5f, "    4"},
      {12.5f, "   13"},
      {42.0f, "   42"},
      {99999.0f, "99999"},
      {99999.5f, "%100000"},
      {100000.0f, "%100000"},
      {16777216.0f, "%16777216"},
      {123456789.0f, "%123456792"},  // binary32 holds the nearest value
      {1e9f, "% 1000E+06"},
      {9999499776.0f, "% 9999E+06"},
      {9999500288.0f, "% 1000E+07"},
      {3.4028235e38f, "% 3403E+35"},
      {-5.0f, "   -5"},
      {-0.3f, "   -0"},
      {-0.5f, "   -1"},
      {-9999.0f, "-9999"},
      {-10000.0f, "%-10000"},
      {-12345678.0f, "%-12345678"},
      {-123456789.0f, "%-1235E+05"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(format_count_field(value), text) << "value " << value;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the bulletin ends with CR LF";
  return lines;
}

std::string repeat(char c, int n) {
  return std::string(n, c);
}

TEST(Bulletins, PlainBulletinByteForByte) {
  ActivityTally tally;
  tally.total_calls = 7;
  tally.sysop_paged = 100000;
  tally.average_cps = 2.5f;
  std::string heading = centre_heading("Night Owl");
  std::string plain = plain_bulletin(heading, tally);
  std::vector<std::string> lines = split_lines(plain);
  ASSERT_EQ(lines.size(), 24u);
  const std::string ten(10, ' ');
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], std::string(36, ' ') + "Night Owl");
  EXPECT_EQ(lines[2], ten + "\xDA" + repeat('\xC4', 57) + "\xBF");
  EXPECT_EQ(lines[3], ten + "\xB3              Bulletin Board System Statistics!          \xB3");
  EXPECT_EQ(lines[4], ten + "\xC0" + repeat('\xC4', 28) + "\xC2" + repeat('\xC4', 28) + "\xD9");
  EXPECT_EQ(lines[5], "            Total Calls       :     7  \xB3  Sysop Paged       : %100000");
  EXPECT_EQ(lines[6], std::string(12, ' ') + repeat('\xC4', 27) + "\xC5" + repeat('\xC4', 27));
  EXPECT_EQ(lines[7], "            New Mail Read     :     0  \xB3  Marked Mail Read  :     0");
  EXPECT_EQ(lines[9], "            Total Msgs Left   :     0  \xB3  Arcs/ZIPs Viewed  :     0");
  EXPECT_EQ(lines[11], "            Total No. of DL's :     0  \xB3  Total Uploads     :     0");
  EXPECT_EQ(lines[13], "            New Files Searched:     0  \xB3  Viewed File Stats :     0");
  EXPECT_EQ(lines[15], "            DL Ratio Warnings :     0  \xB3  Average CPS Rate  :     3");
  EXPECT_EQ(lines[17], "            Doors Entered     :     0  \xB3  Bulletins Read    :     0");
  EXPECT_EQ(lines[18], std::string(12, ' ') + repeat('\xC4', 27) + "\xC1" + repeat('\xC4', 27));
  EXPECT_EQ(lines[19], lines[2]);
  EXPECT_EQ(lines[20], ten + "\xB3" + std::string(kCreditLine) + "\xB3");
  EXPECT_EQ(lines[21], ten + "\xC0" + repeat('\xC4', 57) + "\xD9");
  EXPECT_EQ(lines[22], "");
  EXPECT_EQ(lines[23], "\x13\x10");
  for (int i : {7, 9, 11, 13, 15, 17}) EXPECT_EQ(lines[i].size(), 67u);
  EXPECT_EQ(kCreditLine.size(), 57u);
  EXPECT_EQ(plain.size(), 1402u + heading.size() + 2);  // one field two bytes wider
}

TEST(Bulletins, ColourBulletinByteForByte) {
  const std::string white = "\x1b[00;37;40;1m", blue = "\x1b[00;34;40;1m",
                    cyan = "\x1b[00;36;40;1m", green = "\x1b[00;32;40;1m",
                    yellow = "\x1b[00;33;40;1m";
  ActivityTally tally;
  tally.doors_entered = 3;
  std::string heading = centre_heading("");
  std::string colour = colour_bulletin(heading, tally);
  std::vector<std::string> lines = split_lines(colour);
  std::vector<std::string> plain = split_lines(plain_bulletin(heading, tally));
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], white + std::string(40, ' '));
  EXPECT_EQ(lines[2], blue + plain[2]);
  EXPECT_EQ(lines[3], blue + std::string(10, ' ') + "\xB3" + cyan +
                          "              Bulletin Board System Statistics!          " + blue +
                          "\xB3");
  EXPECT_EQ(lines[17], yellow + "            Doors Entered     :     3  " + blue + "\xB3" + yellow +
                           "  Bulletins Read    :     0");
  for (int i = 5; i <= 17; i += 2) EXPECT_EQ(lines[i].size(), 106u) << "line " << i + 1;
  for (int i = 6; i <= 18; i += 2) EXPECT_EQ(lines[i], blue + plain[i]);
  EXPECT_EQ(lines[20],
            blue + std::string(10, ' ') + "\xB3" + cyan + std::string(kCreditLine) + blue + "\xB3");
  EXPECT_EQ(lines[22], "");
  EXPECT_EQ(lines[23], green + "\x13\x10" + white);
  EXPECT_EQ(colour.size(), 1935u + 40);
}

// Appends the bulletins of an all-zero tally to the files `host` holds.
int write_bulletins(MemoryHost& host, const std::string& name = "BBS") {
  OpenFiles files(host);
  TextScreen screen(host);
  int raised = 0;
  try {
    write_report_files(host, files, screen, name, ActivityTally());
  } catch (const RunFailure& failure) {
    raised = failure.number;
  }
  try {
    files.close_all(kTestSite);
  } catch (const RunFailure&) {
  }
  EXPECT_EQ(host.open_handles(), 0u);
  return raised;
}

TEST(OpenForAppend, WritesFromTheFirstEndMarkOfTheLastBytes) {
  const std::string bulletin = plain_bulletin(centre_heading("BBS"), ActivityTally());
  struct Case {
    std::string old;
    std::string kept;  // what stays of the old bytes
  };
  std::string body(300, 'x');
  const Case cases[] = {
      {"", ""},
      {body, body},
      {body + "\x1a", body},
      {body + "\x1a" + std::string(126, 'y'), body},  // 127 bytes from the end
      {body + "\x1a" + std::string(127, 'y'), body},  // 128 bytes from the end
      {body + "\x1a" + std::string(128, 'y'), body + "\x1a" + std::string(128, 'y')},  // 129
      {body + "\x1a" + "ab\x1a" + "cd", body},  // two marks: the first
      {"\x1a", ""},
      {"ab\x1a"
       "c",
       "ab"},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    host.put("KESTIV.BBS", c.old);
    EXPECT_EQ(write_bulletins(host), 0);
    EXPECT_EQ(host.contents("KESTIV.BBS"), c.kept + bulletin) << "old size " << c.old.size();
  }
}

TEST(OpenForAppend, CreatesMissingFilesAndAppendsRunAfterRun) {
  MemoryHost host;
  EXPECT_EQ(write_bulletins(host), 0);
  EXPECT_EQ(write_bulletins(host), 0);
  const std::string heading = centre_heading("BBS");
  EXPECT_EQ(host.contents("KESTIV.BBS"),
            plain_bulletin(heading, ActivityTally()) + plain_bulletin(heading, ActivityTally()));
  EXPECT_EQ(host.contents("KESTIV.SCR"),
            colour_bulletin(heading, ActivityTally()) + colour_bulletin(heading, ActivityTally()));
}

TEST(OpenForAppend, RefusedOpensWriteNothing) {
  struct Case {
    const char* what;
    void (*prepare)(MemoryHost&);
    int failure;
  };
  const Case cases[] = {
      {"read-only KESTIV.BBS", [](MemoryHost& h) { h.files["KESTIV.BBS"].writable = false; }, 75},
      {"KESTIV.BBS writable but not readable",
       [](MemoryHost& h) { h.files["KESTIV.BBS"].readable = false; }, 75},
      {"KESTIV.BBS a directory", [](MemoryHost& h) { h.files["KESTIV.BBS"].directory = true; }, 75},
      {"KESTIV.SCR locked", [](MemoryHost& h) { h.locked.insert("KESTIV.SCR"); }, 70},
      {"no room for a new entry", [](MemoryHost& h) { h.fail_call[2] = ENOSPC; }, 67},
      {"creation refused", [](MemoryHost& h) { h.fail_call[2] = EACCES; }, 75},
      {"created file gone again", [](MemoryHost& h) { h.fail_call[3] = ENOENT; }, 53},
      {"directory gone", [](MemoryHost& h) { h.fail_call[1] = ENOTDIR; }, 76},
      {"write-protected disk", [](MemoryHost& h) { h.fail_call[1] = EROFS; }, 70},
      {"drive not ready", [](MemoryHost& h) { h.fail_call[1] = ENOMEDIUM; }, 71},
      {"no file handle left", [](MemoryHost& h) { h.fail_call[1] = EMFILE; }, 75},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    c.prepare(host);
    const std::string bbs_before =
        host.files.count("KESTIV.BBS") ? host.contents("KESTIV.BBS") : "";
    EXPECT_EQ(write_bulletins(host), c.failure) << c.what;
    if (host.files.count("KESTIV.BBS")) {
      EXPECT_EQ(host.contents("KESTIV.BBS"), bbs_before) << c.what;
    }
    if (host.files.count("KESTIV.SCR")) {
      EXPECT_EQ(host.contents("KESTIV.SCR"), "") << c.what;
    }
  }
}

TEST(OpenForAppend, AFileTheRunHasOpenAlreadyIsRefused) {
  MemoryHost host;
  OpenFiles files(host);
  open_for_append(host, files, "KESTIV.BBS", kTestSite);
  try {
    open_for_append(host, files, "KESTIV.BBS", kTestSite);
    ADD_FAILURE() << "opened twice";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.number, 55);
  }
  files.close_all(kTestSite);
  EXPECT_EQ(host.open_handles(), 0u);
}

TEST(OpenForAppend, MissingPlainFileAndReadOnlyColourFile) {
  MemoryHost host;
  host.files["KESTIV.SCR"].writable = false;
  EXPECT_EQ(write_bulletins(host), 75);
  ASSERT_TRUE(host.files.count("KESTIV.BBS"));
  EXPECT_EQ(host.contents("KESTIV.BBS"), "");  // created, and left empty
}

TEST(BulletinWrites, ShortWriteKeepsWhatTheDiskTook) {
  MemoryHost host;
  host.disk_room = 700;  // the second 512-byte block of KESTIV.BBS falls short
  EXPECT_EQ(write_bulletins(host), 61);
  EXPECT_EQ(host.contents("KESTIV.BBS"),
            plain_bulletin(centre_heading("BBS"), ActivityTally()).substr(0, 700));
  EXPECT_EQ(host.contents("KESTIV.SCR"), "");
}

}  // namespace
