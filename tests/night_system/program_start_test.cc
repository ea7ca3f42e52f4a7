#include "night_system/program_start.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ProgramStart, TheFilesAProgramNameStandsFor) {
  struct Case {
    const char* name;
    const char* path;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"kestiv", "/usr/local/bin:/usr/bin", {"/usr/local/bin/kestiv", "/usr/bin/kestiv"}},
      {"kestiv", "/opt/bbs/", {"/opt/bbs/kestiv"}},
      // Relative entries would be looked up in the board: passed over.
      {"kestiv", ".:/usr/bin::bin:", {"/usr/bin/kestiv"}},
      {"kestiv", "", {}},
      // A name with a directory part is the file itself, whatever the path.
      {"./kestiv", "/usr/bin", {"./kestiv"}},
      {"/srv/kestiv", "/usr/bin", {"/srv/kestiv"}},
      {"", "/usr/bin", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program_search_list(c.name, c.path), c.files) << c.name << " on " << c.path;
  }
}

TEST(ProgramStart, TheEnvironmentIsTheIdentitysAndAFixedPath) {
  EXPECT_EQ(run_environment("bbs", "/home/bbs"),
            (std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/home/bbs", "USER=bbs",
                                      "LOGNAME=bbs"}));
  EXPECT_EQ(run_environment("bbs", ""),
            (std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/", "USER=bbs", "LOGNAME=bbs"}));
  // No user entry: no name to give.
  EXPECT_EQ(run_environment("", ""), (std::vector<std::string>{"PATH=/usr/bin:/bin"}));
}

TEST(ProgramStart, AFileThatCannotBeReachedIsTheReasonOverNothingThere) {
  EXPECT_EQ(lookup_error({}), ENOENT);
  EXPECT_EQ(lookup_error({ENOENT, ENOTDIR}), ENOENT);
  EXPECT_EQ(lookup_error({ENOENT, EACCES, ENOENT}), EACCES);
  EXPECT_EQ(lookup_error({ELOOP, EACCES}), ELOOP);
}

TEST(ProgramStart, TheRunsProcessesAsProcListsThem) {
  EXPECT_EQ(pids_in_list("4711 4712 \n"), (std::vector<int>{4711, 4712}));
  EXPECT_EQ(pids_in_list(""), std::vector<int>{});
  struct Case {
    const char* stat;
    int parent;
  };
  const Case cases[] = {
      {"4711 (kestiv) S 4700 4711 4711 0 -1", 4700},
      // A name a user chose, with what looks like the fields after it.
      {"4711 (a) R 1 (b) Z 99) S 4700 4711", 4700},
      {"4711 (kestiv", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(parent_in_stat(c.stat), c.parent) << c.stat;
}

}  // namespace
