// The night of a board of several nodes, through the board in memory:
// what the list of nodes may be, and nodes added and removed.

#include <gtest/gtest.h>

#include <functional>

#include "history/node_calls.h"
#include "nightly/night_board.h"

namespace {

// A night, what it printed.
std::string printed(Board& board, const NightOptions& options, int& status) {
  std::vector<std::string> said;
  status = night_said(board, said, options);
  std::string text;
  for (const std::string& line : said) text += line + "\n";
  return text;
}

// The node calls of the history's last line.
std::vector<NodeCalls> last_node_calls(const MemoryNight& m) {
  std::string history = m.data(kNightlyLog);
  history.resize(history.size() - 2);
  return node_calls_of(history.substr(history.rfind("\r\n") + 2));
}

TEST(Nodes, ANodeThatCannotBeUsedIsABadNightThatCountsAndMovesNothing) {
  struct Case {
    const char* what;
    std::function<void(MemoryNight&)> set_up;
    const char* line;
  };
  const Case cases[] = {
      {"missing",
       [](MemoryNight& m) {
         m.names.erase("node2");
         m.names.erase("node2/ACTIVITY.LOG");
       },
       "the node node2 is missing; the bulletins and the logs are as they were"},
      {"a file",
       [](MemoryNight& m) {
         m.names.erase("node2/ACTIVITY.LOG");
         m.names.erase("node2");
         m.put("node2", "");
       },
       "the node node2 is not a directory; the bulletins and the logs are as they were"},
      {"a link",
       [](MemoryNight& m) {
         m.names.erase("node2/ACTIVITY.LOG");
         m.names.erase("node2");
         m.put("node2", "/etc", FileKind::kLink);
       },
       "the node node2 cannot be entered: it is a symbolic link of another user"},
      {"another user's", [](MemoryNight& m) { m.file("node2")->owner = 1001; },
       "the node node2 belongs to user 1001, not to the board's owner, user 1000"},
      {"its log missing", [](MemoryNight& m) { m.names.erase("node2/ACTIVITY.LOG"); },
       "node2/ACTIVITY.LOG is missing; the bulletins are as they were"},
      {"its log a directory",
       [](MemoryNight& m) {
         m.names.erase("node2/ACTIVITY.LOG");
         m.put("node2/ACTIVITY.LOG", "", FileKind::kDirectory);
       },
       "node2/ACTIVITY.LOG is a directory, not a plain file"},
      {"its log's lines ended by line feeds alone",
       [](MemoryNight& m) { m.file("node2/ACTIVITY.LOG")->data += "[18:06] - Al\n[18:07] x\n"; },
       "node2/ACTIVITY.LOG has line feeds without carriage returns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(3, kThreeNodes);
    ASSERT_EQ(board.night(), 0);
    board.write_calls(3);
    c.set_up(board.system);
    board.system.sync_everything();
    auto before = board.system.names;
    std::map<std::string, std::string> bytes;
    for (const auto& [name, file] : before) bytes[name] = file->data;
    int status = 0;
    std::string out = printed(board, Board::rotating(3), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(board.system.data(kNightlyLog).find(c.line), std::string::npos);
    // Nothing counted or moved: every name as it was, but the history.
    for (const auto& [name, file] : before) {
      if (name == kNightlyLog) continue;
      EXPECT_TRUE(board.system.file(name) == file) << name;
      EXPECT_EQ(file->data, bytes[name]) << name;
    }
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
  }
}

TEST(Nodes, ANodeAddedIsCountedFromItsStartAndOneRemovedIsLeftAsItIs) {
  Board board(4, {"node1", "node2"});
  board.boxed = true;  // the night's line has figures, and so each node's calls
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(last_node_calls(board.system), (std::vector<NodeCalls>{{"node1", 2}, {"node2", 2}}));
  // node3 comes with a log of its own already.
  board.system.put("node3", "", FileKind::kDirectory);
  for (int i = 0; i < 5; ++i) board.system.append_line("node3/ACTIVITY.LOG", kCall);
  board.written += 5;
  board.nodes = kThreeNodes;
  board.write_calls(3);
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(last_node_calls(board.system),
            (std::vector<NodeCalls>{{"node1", 1}, {"node2", 1}, {"node3", 6}}));
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  // node2 goes from the list: its entries leave the state, its files stay.
  board.write_calls(3);  // one of them to node2
  board.nodes = {"node1", "node3"};
  auto node2 = board.system.names;
  std::erase_if(node2, [](const auto& entry) { return entry.first.rfind("node2", 0) != 0; });
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(last_node_calls(board.system), (std::vector<NodeCalls>{{"node1", 1}, {"node3", 1}}));
  EXPECT_EQ(board.system.data(kStateFile).find("node2/"), std::string::npos)
      << board.system.data(kStateFile);
  for (const auto& [name, file] : node2) EXPECT_TRUE(board.system.file(name) == file) << name;
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written - 1);
}

TEST(Nodes, ARecordLeftWaitingIsFinishedWithItsOwnNodesWhateverTonightsList) {
  // Cut off at every call from its record's name on; the next night is
  // given another list: the waiting night is finished as it was counted,
  // its lines once, then tonight counts its own list.
  for (int cut = 1;; ++cut) {
    Board board(3, kThreeNodes);
    board.boxed = true;
    ASSERT_EQ(board.night(), 0);
    board.write_calls(3);
    // The calls after the record's name, counted from 1.
    int after_the_name = -1;
    board.system.before_call = [&](int number) {
      if (after_the_name >= 0 && ++after_the_name == cut) board.system.crash_at = number;
      if (board.system.log.back() ==
          "rename KESTIV-NIGHTLY.TMP/COMMIT.NEW KESTIV-NIGHTLY.TMP/COMMIT") {
        after_the_name = 0;
      }
    };
    int status = 0;
    bool crashed = false;
    try {
      status = board.night();
    } catch (const MemoryNight::Crash&) {
      board.system.restart();
      crashed = true;
    }
    board.system.before_call = nullptr;
    board.system.crash_at = 0;
    if (!crashed) {
      EXPECT_EQ(status, 0);
      break;
    }
    SCOPED_TRACE("cut off at " + board.system.log.back());
    // Tonight without node3, which then has a line no night counts.
    board.nodes = {"node1", "node2"};
    board.write_calls(2);
    board.system.append_line("node3/ACTIVITY.LOG", kCall);
    ++board.written;
    int node3_lines = 1;
    ASSERT_EQ(board.night(), 0);
    EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written - node3_lines);
    EXPECT_EQ(calls_in_logs(board.system), board.written);
    EXPECT_EQ(calls_in_history(board.system), board.written - node3_lines);
    EXPECT_EQ(board.system.data(kStateFile).find("node3/"), std::string::npos);
    EXPECT_FALSE(board.system.exists(kStagingDirectory));
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(Nodes, ANightWhoseBulletinHasNoFiguresNamesNoNodesCalls) {
  // The last node's calls are the run's Total Calls less the others': with
  // no Total Calls to read, no node's calls are said.
  Board board(3, kThreeNodes);
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(last_node_calls(board.system), std::vector<NodeCalls>{});
  EXPECT_NE(board.system.data(kNightlyLog).find("KESTIV.BBS does not end with tonight's figures"),
            std::string::npos);
  board.boxed = true;
  board.write_calls(4);
  ASSERT_EQ(board.night(), 0);
  EXPECT_EQ(last_node_calls(board.system),
            (std::vector<NodeCalls>{{"node1", 2}, {"node2", 1}, {"node3", 1}}));
}

TEST(Nodes, ARecordWhoseNodeIsGoneIsFinishedWithoutIt) {
  Board board(3, kThreeNodes);
  ASSERT_EQ(board.night(), 0);
  board.write_calls(3);
  ASSERT_TRUE(board.cut_off_at("sync_directory KESTIV-NIGHTLY.TMP"));
  ASSERT_TRUE(board.system.exists(staged(kCommitFile)));
  // The sysop takes node3 away, whole, before the next night.
  std::erase_if(board.system.names,
                [](const auto& entry) { return entry.first.rfind("node3", 0) == 0; });
  board.nodes = {"node1", "node2"};
  int status = 0;
  std::string out = printed(board, Board::rotating(3), status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(board.system.exists(kStagingDirectory));
  EXPECT_EQ(board.system.data(kStateFile).find("node3/"), std::string::npos);
  board.write_calls(2);
  EXPECT_EQ(board.night(), 0);
}

}  // namespace
