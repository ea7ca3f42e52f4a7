#include "night_system/program_start.h"

#include <gtest/gtest.h>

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

}  // namespace
