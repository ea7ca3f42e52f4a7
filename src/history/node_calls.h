#pragma once

// The calls of each of a board's nodes, as a night of a board of several
// nodes says them in its line of the history, among what it said (its Line
// column): "calls by node: node1 12, node2 30, node3 5". The history keeps
// a line a night for the whole board, its figures the board's; these words
// say where its calls came from. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct NodeCalls {
  std::string node;  // a node's name: letters, digits, '.', '_' and '-'
  std::uint64_t calls = 0;
  friend bool operator==(const NodeCalls&, const NodeCalls&) = default;
};

// The words, for what a night says; empty for no nodes.
std::string node_calls_words(const std::vector<NodeCalls>& nodes);

// The node calls a night's line of the history says, in its order; none
// where it says none (a board of one log, or an earlier night's line) or
// where its words are not whole (a line kept as its start only).
std::vector<NodeCalls> node_calls_of(std::string_view line);
