#include "history/node_calls.h"

#include <gtest/gtest.h>

#include "history/history_lines.h"

namespace {

TEST(NodeCalls, ANightsLineSaysThemAndTheyAreReadBack) {
  std::vector<NodeCalls> nodes = {{"node1", 12}, {"Node-2", 0}, {"n.3_x", 123456789}};
  std::string words = node_calls_words(nodes);
  EXPECT_EQ(words, "calls by node: node1 12, Node-2 0, n.3_x 123456789");
  BulletinFigures figures;
  figures.fill("1");
  for (std::string said : {words, words + "; the last night was not finished; it is now"}) {
    std::string line = history_line("2027-01-04 04:30:00", 0, &figures, said);
    EXPECT_EQ(node_calls_of(line), nodes) << line;
  }
  EXPECT_EQ(node_calls_words({}), "");
}

TEST(NodeCalls, ALineWithoutWholeWordsHasNone) {
  const char* const lines[] = {
      "2027-01-04 04:30:00,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,",
      "2027-01-04 04:30:00,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,\"calls by node: \"",
      "2027-01-04 04:30:00,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,\"calls by node: node1 12, no",
      "2027-01-04 04:30:00,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,\"calls by node: node1 1x\"",
      "2027-01-04 04:30:00,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,\"calls by node: node1\"",
  };
  for (const char* line : lines) EXPECT_EQ(node_calls_of(line), std::vector<NodeCalls>{}) << line;
}

}  // namespace
