#include "history/node_calls.h"

#include <charconv>

namespace {

const char kWords[] = "calls by node: ";

bool is_node_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string node_calls_words(const std::vector<NodeCalls>& nodes) {
  if (nodes.empty()) return "";
  std::string words = kWords;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) words += ", ";
    words += nodes[i].node;
    words += ' ';
    words += std::to_string(nodes[i].calls);
  }
  return words;
}

std::vector<NodeCalls> node_calls_of(std::string_view line) {
  // What a night says stands in its last column, quoted, so the words come
  // after the figures; a node's name has no blank, comma or quote.
  std::size_t at = line.rfind(kWords);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + sizeof kWords - 1);
  std::vector<NodeCalls> nodes;
  while (true) {
    std::size_t name_end = 0;
    while (name_end < rest.size() && is_node_byte(rest[name_end])) ++name_end;
    if (name_end == 0 || name_end >= rest.size() || rest[name_end] != ' ') return {};
    NodeCalls node{std::string(rest.substr(0, name_end)), 0};
    const char* digits = rest.data() + name_end + 1;
    auto [end, error] = std::from_chars(digits, rest.data() + rest.size(), node.calls);
    if (error != std::errc() || end == digits) return {};
    nodes.push_back(node);
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.starts_with(", ")) {
      rest.remove_prefix(2);
      continue;
    }
    // The words end at the quote that closes the column, or at the next
    // thing the night said.
    if (rest.starts_with("\"") || rest.starts_with(";")) return nodes;
    return {};
  }
}
