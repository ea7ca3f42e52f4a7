#include "nightly/board_files.h"

#include <algorithm>
#include <cctype>

#include "night_system/nightly_process.h"

const char kCountedLog[] = "ACTIVITY.LOG.0";
const char kStagingDirectory[] = "KESTIV-NIGHTLY.TMP";
const char kNightlyLog[] = "KESTIV-NIGHTLY.LOG";
const char kStateFile[] = "KESTIV-NIGHTLY.STATE";
const char kCommitFile[] = "COMMIT";
const char kWaitingLines[] = "KESTIV-NIGHTLY.WAIT";

std::string kept_log(int number) {
  return std::string(kActivityLog) + "." + std::to_string(number);
}

std::string staged(const std::string& name) {
  return std::string(kStagingDirectory) + "/" + name;
}

std::string line_end_conversion(const std::string& name) {
  std::string line = kLineEndConversion;
  std::string log = kActivityLog;
  for (std::size_t at = line.find(log); at != std::string::npos;
       at = line.find(log, at + name.size())) {
    line.replace(at, log.size(), name);
  }
  return line;
}

namespace {

// Whether the two are the same letters, in either case.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool is_node_name(std::string_view name) {
  if (name.empty() || name.size() > 32 || name.front() == '.') return false;
  for (char c : name) {
    bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return !same_letters(name, kStagingDirectory);
}

std::optional<std::vector<std::string>> node_list(std::string_view list) {
  std::vector<std::string> nodes;
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    if (!is_node_name(name)) return std::nullopt;
    for (const std::string& given : nodes) {
      if (same_letters(given, name)) return std::nullopt;
    }
    nodes.emplace_back(name);
    if (comma == std::string_view::npos) return nodes;
    list.remove_prefix(comma + 1);
  }
}

std::string in_node(const std::string& node, const std::string& name) {
  return node.empty() ? name : node + "/" + name;
}

std::string node_of(const std::string& name) {
  std::size_t slash = name.find('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}
