#include "nightly/night_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "nightly/board_files.h"

namespace {

// By form: 1, identities as device and index; 2, as index and stamp; 3, a
// log's with the fingerprint of its first bytes.
const char* const kStateHeadings[] = {"kestiv-nightly state 1", "kestiv-nightly state 2",
                                      "kestiv-nightly state 3"};
const char* const kCommitHeadings[] = {"kestiv-nightly commit 1", "kestiv-nightly commit 2",
                                       "kestiv-nightly commit 3"};
constexpr int kForm = 3;
const char kEnd[] = "end";
const char kHistoryWord[] = "history";

const char* const kStepWords[] = {"install", "remove", "rename", "shift", "newlog"};

// Numbers and words joined by blanks (built by appending: GCC 12 warns
// falsely of overlapping copies in a chain of +).
std::string id_words(const FileId& id) {
  std::string words = std::to_string(id.index);
  words += ' ';
  words += std::to_string(id.stamp);
  return words;
}

std::string log_line(const TrackedLog& log) {
  std::string line = "log ";
  line += log.name;
  line += ' ';
  line += id_words(log.id);
  line += ' ';
  line += std::to_string(log.counted);
  line += ' ';
  line += std::to_string(log.seen);
  line += ' ';
  if (log.head) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(*log.head));
    line += hex;
  } else {
    line += '-';
  }
  line += '\n';
  return line;
}

// The lines between a text's heading and its end line, each without its
// line feed; nothing when the text is not a whole one of any of the
// headings (its last line has no line feed, or its end line is missing:
// cut short). `form` is the heading's (1 for the first).
std::optional<std::vector<std::string_view>> body_of(std::string_view text,
                                                     const char* const (&headings)[kForm],
                                                     int& form) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines.back() != kEnd) return std::nullopt;
  form = 0;
  for (int i = 0; i < kForm; ++i) {
    if (lines.front() == headings[i]) form = i + 1;
  }
  if (form == 0) return std::nullopt;
  return std::vector<std::string_view>(lines.begin() + 1, lines.end() - 1);
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    std::size_t end = line.find(' ');
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return words;
}

bool number(std::string_view word, std::uint64_t& value) {
  if (word.empty()) return false;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

// A name of the board's own, or "NODE/NAME" in a node's directory.
bool is_name(std::string_view word) {
  std::size_t slash = word.find('/');
  std::string_view leaf = slash == std::string_view::npos ? word : word.substr(slash + 1);
  if (slash != std::string_view::npos && !is_node_name(word.substr(0, slash))) return false;
  return !leaf.empty() && leaf != "." && leaf != ".." && leaf.find('/') == std::string_view::npos;
}

// "nodes NAME,NAME..."
bool parse_nodes(const std::vector<std::string_view>& words, std::vector<std::string>& nodes) {
  if (words.size() != 2 || words[0] != "nodes") return false;
  auto listed = node_list(words[1]);
  if (listed) nodes = *listed;
  return listed.has_value();
}

// Whether every name in a node's directory is in one of the record's
// nodes, which the night holds before any step.
bool names_in_nodes(const CommitRecord& record) {
  auto known = [&](const std::string& name) {
    std::string node = node_of(name);
    return node.empty() ||
           std::find(record.nodes.begin(), record.nodes.end(), node) != record.nodes.end();
  };
  for (const CommitStep& step : record.steps) {
    if (!known(step.name) || (!step.to.empty() && !known(step.to))) return false;
  }
  for (const TrackedLog& log : record.state.logs) {
    if (!known(log.name)) return false;
  }
  return true;
}

// Two words of an identity: index and stamp, or in the earlier form device
// and index.
bool identity(std::string_view first, std::string_view second, bool earlier, FileId& id) {
  std::uint64_t a = 0, b = 0;
  if (!number(first, a) || !number(second, b)) return false;
  id = earlier ? FileId{b, 0} : FileId{a, b};
  return true;
}

// "log NAME INDEX STAMP COUNTED SEEN HEAD", HEAD 16 hex digits or "-"; in
// the earlier forms without HEAD.
bool parse_log(const std::vector<std::string_view>& words, int form, TrackedLog& log) {
  std::size_t size = form >= 3 ? 7 : 6;
  if (words.size() != size || words[0] != "log" || !is_name(words[1])) return false;
  log.name = words[1];
  if (form >= 3 && words[6] != "-") {
    std::uint64_t head = 0;
    auto [end, error] =
        std::from_chars(words[6].data(), words[6].data() + words[6].size(), head, 16);
    if (error != std::errc() || end != words[6].data() + words[6].size() || words[6].size() != 16) {
      return false;
    }
    log.head = head;
  }
  return identity(words[2], words[3], form == 1, log.id) && number(words[4], log.counted) &&
         number(words[5], log.seen) && log.counted <= log.seen;
}

// "install NAME ID", "remove NAME ID", "rename NAME TO ID", "shift NAME TO ID",
// "newlog NAME TO ID", ID two words
bool parse_step(const std::vector<std::string_view>& words, bool earlier, CommitStep& step) {
  for (std::size_t kind = 0; kind < std::size(kStepWords); ++kind) {
    if (words.empty() || words[0] != kStepWords[kind]) continue;
    step.kind = static_cast<CommitStep::Kind>(kind);
    bool has_to = step.kind == CommitStep::Kind::kRename || step.kind == CommitStep::Kind::kShift ||
                  step.kind == CommitStep::Kind::kNewLog;
    std::size_t size = has_to ? 5 : 4;
    if (words.size() != size || !is_name(words[1]) || (has_to && !is_name(words[2]))) return false;
    step.name = words[1];
    if (has_to) step.to = words[2];
    return identity(words[size - 2], words[size - 1], earlier, step.id);
  }
  return false;
}

// "history SIZE LINE" or "history - LINE", LINE the rest of the line; in the
// earlier form "history V I LINE", whose history is written anew.
bool parse_history(std::string_view line, const std::vector<std::string_view>& words, bool earlier,
                   CommitRecord& record) {
  std::size_t words_before = earlier ? 3 : 2;
  if (words.size() <= words_before) return false;
  std::size_t text_at = 0;
  for (std::size_t i = 0; i < words_before; ++i) text_at += words[i].size() + 1;
  record.history_line = line.substr(text_at);
  std::uint64_t size = 0;
  if (earlier || words[1] == "-") return !record.history_line.empty();
  if (!number(words[1], size)) return false;
  record.history_size = size;
  return !record.history_line.empty();
}

}  // namespace

std::string format_state(const NightState& state) {
  std::string text = std::string(kStateHeadings[kForm - 1]) + "\n";
  for (const TrackedLog& log : state.logs) text += log_line(log);
  return text + kEnd + "\n";
}

std::optional<NightState> parse_state(std::string_view text) {
  int form = 0;
  auto lines = body_of(text, kStateHeadings, form);
  if (!lines) return std::nullopt;
  NightState state;
  for (std::string_view line : *lines) {
    TrackedLog log;
    if (!parse_log(words_of(line), form, log)) return std::nullopt;
    state.logs.push_back(log);
  }
  return state;
}

std::string format_commit(const CommitRecord& record) {
  std::string text = std::string(kCommitHeadings[kForm - 1]) + "\n";
  for (std::size_t i = 0; i < record.nodes.size(); ++i) {
    text += i == 0 ? "nodes " : ",";
    text += record.nodes[i];
    if (i + 1 == record.nodes.size()) text += '\n';
  }
  for (const CommitStep& step : record.steps) {
    for (const std::string& word :
         {std::string(kStepWords[static_cast<int>(step.kind)]), step.name, step.to}) {
      if (word.empty()) continue;
      text += word;
      text += ' ';
    }
    text += id_words(step.id);
    text += '\n';
  }
  if (!record.history_line.empty()) {
    text += kHistoryWord;
    text += ' ';
    text += record.history_size ? std::to_string(*record.history_size) : "-";
    text += ' ';
    text += record.history_line;
    text += '\n';
  }
  if (record.writes_state) {
    text += "state\n";
    for (const TrackedLog& log : record.state.logs) text += log_line(log);
  }
  return text + kEnd + "\n";
}

std::optional<CommitRecord> parse_commit(std::string_view text) {
  int form = 0;
  auto lines = body_of(text, kCommitHeadings, form);
  if (!lines) return std::nullopt;
  bool earlier = form == 1;
  CommitRecord record;
  for (std::string_view line : *lines) {
    auto words = words_of(line);
    TrackedLog log;
    CommitStep step;
    if (record.nodes.empty() && record.steps.empty() && record.history_line.empty() &&
        !record.writes_state && !words.empty() && words[0] == "nodes") {
      if (!parse_nodes(words, record.nodes)) return std::nullopt;
    } else if (!record.writes_state && record.history_line.empty() && words.size() >= 3 &&
               words[0] == kHistoryWord) {
      if (!parse_history(line, words, earlier, record)) return std::nullopt;
    } else if (!record.writes_state && words.size() == 1 && words[0] == "trend") {
      // An earlier night's word that its trend was to be drawn: the trend
      // is no step of a record now.
    } else if (!record.writes_state && words.size() == 1 && words[0] == "state") {
      record.writes_state = true;
    } else if (record.writes_state && parse_log(words, form, log)) {
      record.state.logs.push_back(log);
    } else if (!record.writes_state && parse_step(words, earlier, step)) {
      record.steps.push_back(step);
    } else {
      return std::nullopt;
    }
  }
  if (!names_in_nodes(record)) return std::nullopt;
  return record;
}
