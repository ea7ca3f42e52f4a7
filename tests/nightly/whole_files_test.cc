#include "nightly/whole_files.h"

#include <gtest/gtest.h>

#include "support/memory_night.h"

namespace {

TEST(WholeFiles, ALeftoverThatCannotGoIsReportedWithItsOwnReason) {
  // What stands at the name goes first; where it cannot, the reason is the
  // removal's, and the new file is not made.
  const std::string name = "KESTIV-NIGHTLY.STATE.NEW";
  for (bool removable : {true, false}) {
    SCOPED_TRACE(removable);
    MemoryNight board;
    board.put(name, "", FileKind::kDirectory);
    board.put(name + "/inside", "x");
    board.fails = [&](const std::string& call) {
      return !removable && call == "remove_tree " + name;
    };
    std::string why;
    EXPECT_EQ(write_whole_file(board, name, "kestiv-nightly state 2\nend\n", &why), removable);
    EXPECT_EQ(why, removable ? "" : "an injected fault");
    EXPECT_EQ(board.file(name)->kind, removable ? FileKind::kPlain : FileKind::kDirectory);
  }
}

}  // namespace
