/*
 * Runs exchange_names on an in-memory board that cannot swap two names in one step. Each table row
 * picks the renames that fail, then the test checks the result, the reason given and what the
 * three names hold afterwards.
 */
#include "nightly/file_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "nightly/board_files.h"
#include "support/memory_night.h"

namespace {

TEST(FileSteps, AnExchangeByThreeRenamesThatFailsSaysWhatStandsWhere) {
  // A file system without the exchange: the staged bulletin and the
  // board's change names through KESTIV.BBS.X beside the staged one. The
  // night's line says where the files stand only where they could not all
  // be put back.
  const std::string ours = staged("KESTIV.BBS"), board_file = "KESTIV.BBS",
                    aside = staged("KESTIV.BBS.X");
  const std::string to_aside = "rename " + board_file + " " + aside;
  const std::string to_board = "rename " + ours + " " + board_file;
  // Undoes the first rename once a later one has failed, so the old bulletin returns to its name.
  const std::string aside_back = "rename " + aside + " " + board_file;
  const std::string to_ours = "rename " + aside + " " + ours;
  // When the third rename fails, the new bulletin must leave the board's name before the old one
  // can return, so this undo comes ahead of aside_back.
  const std::string board_back = "rename " + board_file + " " + ours;
  struct Case {
    std::vector<std::string> failing;
    const char* why;  // empty: exchanged
    // Compared whole: a name left out here must not exist afterwards, so a leftover aside file
    // fails the row.
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {{}, "", {{ours, "old"}, {board_file, "new"}}},
      {{to_aside}, "an injected fault", {{ours, "new"}, {board_file, "old"}}},
      {{to_board}, "an injected fault", {{ours, "new"}, {board_file, "old"}}},
      {{to_board, aside_back},
       "an injected fault; KESTIV.BBS could not be put back and stands at "
       "KESTIV-NIGHTLY.TMP/KESTIV.BBS.X",
       {{ours, "new"}, {aside, "old"}}},
      {{to_ours}, "an injected fault", {{ours, "new"}, {board_file, "old"}}},
      {{to_ours, board_back},
       "an injected fault; what KESTIV.BBS held stands at KESTIV-NIGHTLY.TMP/KESTIV.BBS.X",
       {{board_file, "new"}, {aside, "old"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing.empty() ? "none" : c.failing.back());
    MemoryNight board;
    board.exchanges = false;
    board.put(kStagingDirectory, "", FileKind::kDirectory);
    board.put(ours, "new");
    board.put(board_file, "old");
    // Calls are matched by their exact text, so a listed rename fails however often it is tried.
    board.fails = [&](const std::string& call) {
      return std::find(c.failing.begin(), c.failing.end(), call) != c.failing.end();
    };
    std::string why;
    EXPECT_EQ(exchange_names(board, ours, board_file, &why), *c.why == '\0');
    EXPECT_EQ(why, c.why);
    std::map<std::string, std::string> after;
    for (const std::string& name : {ours, board_file, aside}) {
      if (board.exists(name)) after[name] = board.data(name);
    }
    EXPECT_EQ(after, c.after);
  }
}

}  // namespace
