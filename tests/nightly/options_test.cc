#include "nightly/options.h"

#include <gtest/gtest.h>

#include <vector>

#include "history/history_lines.h"
#include "history/line_reader.h"
#include "history/node_calls.h"

namespace {

std::optional<NightOptions> parse(std::vector<const char*> words) {
  words.insert(words.begin(), "kestiv-nightly");
  return parse_night_options(static_cast<int>(words.size()), words.data());
}

TEST(NightOptions, WhatTheCommandLineSays) {
  struct Case {
    std::vector<const char*> words;
    bool fresh;
    int keep_logs;
    int timeout_seconds;
    const char* board;
    bool trend = false, help = false, version = false;
  };
  const Case cases[] = {
      {{}, false, -1, 600, "."},
      {{"/srv/bbs"}, false, -1, 600, "/srv/bbs"},
      {{"--fresh", "--rotate", "30", "/srv/bbs"}, true, 30, 600, "/srv/bbs"},
      {{"--rotate", "0"}, false, 0, 600, "."},
      {{"--timeout", "1", "--fresh"}, true, -1, 1, "."},
      {{"--", "--fresh"}, false, -1, 600, "--fresh"},  // a board of that name
      {{"--trend", "--rotate", "2"}, false, 2, 600, ".", true},
      {{"--help"}, false, -1, 600, ".", false, true},
      {{"--version"}, false, -1, 600, ".", false, false, true},
      {{"--", "--help"}, false, -1, 600, "--help"},
  };
  for (const Case& c : cases) {
    std::optional<NightOptions> options = parse(c.words);
    ASSERT_TRUE(options) << c.words.size();
    EXPECT_EQ(options->fresh, c.fresh);
    EXPECT_EQ(options->keep_logs, c.keep_logs);
    EXPECT_EQ(options->timeout_seconds, c.timeout_seconds);
    EXPECT_EQ(options->board, c.board);
    EXPECT_EQ(options->trend, c.trend);
    EXPECT_EQ(options->help, c.help);
    EXPECT_EQ(options->version, c.version);
  }
}

TEST(NightOptions, WrongCommandLinesAreRefused) {
  const std::vector<std::vector<const char*>> wrong = {
      {"--rotate"},
      {"--rotate", "-1"},
      {"--rotate", "x"},
      {"--rotate", "3x"},
      {"--timeout", "0"},
      {"--timeout"},
      {"--timeout", "999999999"},
      {"--fast"},
      {"-f"},
      {"one", "two"},
      {""},
      // Asked alone, or not at all.
      {"--help", "/srv/bbs"},
      {"--fresh", "--version"},
      // A night that counts the whole log would chart its calls again.
      {"--trend"},
      {"--fresh", "--trend", "/srv/bbs"},
      // Nodes are counted as a rotating night counts, each named once, by a
      // plain name of their own.
      {"--nodes", "node1"},
      {"--rotate", "1", "--nodes"},
      {"--rotate", "1", "--nodes", ""},
      {"--rotate", "1", "--nodes", "node1,"},
      {"--rotate", "1", "--nodes", ",node1"},
      {"--rotate", "1", "--nodes", "node1,,node2"},
      {"--rotate", "1", "--nodes", "node1,node1"},
      {"--rotate", "1", "--nodes", "Node1,nODE1"},
      {"--rotate", "1", "--nodes", "a", "--nodes", "b"},
      {"--rotate", "1", "--nodes", ".."},
      {"--rotate", "1", "--nodes", "."},
      {"--rotate", "1", "--nodes", ".hidden"},
      {"--rotate", "1", "--nodes", "a/b"},
      {"--rotate", "1", "--nodes", "a\\b"},
      {"--rotate", "1", "--nodes", "C:"},
      {"--rotate", "1", "--nodes", "node 1"},
      {"--rotate", "1", "--nodes", "kestiv-nightly.tmp"},
      {"--rotate", "1", "--nodes", "n23456789012345678901234567890123"},
  };
  for (const auto& words : wrong) EXPECT_FALSE(parse(words)) << words[0];
}

TEST(NightOptions, NodesAreNamedInTheirOrder) {
  auto options = parse({"--rotate", "2", "--nodes", "node2,Node-1,n.3_x", "/srv/bbs"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->nodes, (std::vector<std::string>{"node2", "Node-1", "n.3_x"}));
  EXPECT_EQ(options->board, "/srv/bbs");
  auto longest = parse({"--rotate", "2", "--nodes", "n2345678901234567890123456789012"});
  ASSERT_TRUE(longest);
  EXPECT_EQ(parse({"--rotate", "2"})->nodes, std::vector<std::string>{});
  // As many as a night's line can name, each with its calls, and no more.
  std::string list;
  for (std::size_t i = 0; i < kMostNodes; ++i) {
    std::string name = std::to_string(i) + std::string(31, 'n');
    list += (i ? "," : "") + name.substr(0, 32);
  }
  auto most = parse({"--rotate", "2", "--nodes", list.c_str()});
  ASSERT_TRUE(most);
  std::vector<NodeCalls> calls;
  for (const std::string& node : most->nodes) calls.push_back({node, 18446744073709551615u});
  BulletinFigures figures;
  figures.fill("99999999999999");
  std::string line = history_line("2027-01-04 04:30:00", 0, &figures,
                                  node_calls_words(calls) + "; the last night was not finished");
  ASSERT_LE(line.size(), LineReader::kLineKept);
  EXPECT_EQ(node_calls_of(line), calls);
  list += ",one-more";
  EXPECT_FALSE(parse({"--rotate", "2", "--nodes", list.c_str()}));
}

}  // namespace
