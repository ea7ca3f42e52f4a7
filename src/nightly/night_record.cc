#include "nightly/night_record.h"

#include <charconv>

namespace {

const char kStateHeading[] = "kestiv-nightly state 1";
const char kCommitHeading[] = "kestiv-nightly commit 1";
const char kEnd[] = "end";
const char kHistoryWord[] = "history";

const char* const kStepWords[] = {"install", "remove", "rename", "shift", "newlog"};

// Numbers and words joined by blanks (built by appending: GCC 12 warns
// falsely of overlapping copies in a chain of +).
std::string id_words(const FileId& id) {
  std::string words = std::to_string(id.volume);
  words += ' ';
  words += std::to_string(id.index);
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
  line += '\n';
  return line;
}

// The lines between a text's heading and its end line, each without its
// line feed; nothing when the text is not a whole one of that heading (its
// last line has no line feed, or its end line is missing: cut short).
std::optional<std::vector<std::string_view>> body_of(std::string_view text,
                                                     std::string_view heading) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines.front() != heading || lines.back() != kEnd) return std::nullopt;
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

bool is_name(std::string_view word) {
  return !word.empty() && word.find('/') == std::string_view::npos;
}

// "log NAME VOLUME INDEX COUNTED SEEN"
bool parse_log(const std::vector<std::string_view>& words, TrackedLog& log) {
  if (words.size() != 6 || words[0] != "log" || !is_name(words[1])) return false;
  log.name = words[1];
  return number(words[2], log.id.volume) && number(words[3], log.id.index) &&
         number(words[4], log.counted) && number(words[5], log.seen) && log.counted <= log.seen;
}

// "install NAME V I", "remove NAME V I", "rename NAME TO V I", "shift NAME TO V I",
// "newlog NAME TO V I"
bool parse_step(const std::vector<std::string_view>& words, CommitStep& step) {
  for (std::size_t kind = 0; kind < std::size(kStepWords); ++kind) {
    if (words.empty() || words[0] != kStepWords[kind]) continue;
    step.kind = static_cast<CommitStep::Kind>(kind);
    bool has_to = step.kind == CommitStep::Kind::kRename || step.kind == CommitStep::Kind::kShift ||
                  step.kind == CommitStep::Kind::kNewLog;
    std::size_t size = has_to ? 5 : 4;
    if (words.size() != size || !is_name(words[1]) || (has_to && !is_name(words[2]))) return false;
    step.name = words[1];
    if (has_to) step.to = words[2];
    return number(words[size - 2], step.id.volume) && number(words[size - 1], step.id.index);
  }
  return false;
}

// "history V I LINE", LINE the rest of the line.
bool parse_history(std::string_view line, const std::vector<std::string_view>& words,
                   CommitRecord& record) {
  std::size_t text_at = words[0].size() + words[1].size() + words[2].size() + 3;
  record.history_line = line.substr(text_at);
  return number(words[1], record.history_made_from.volume) &&
         number(words[2], record.history_made_from.index) && !record.history_line.empty();
}

}  // namespace

std::string format_state(const NightState& state) {
  std::string text = std::string(kStateHeading) + "\n";
  for (const TrackedLog& log : state.logs) text += log_line(log);
  return text + kEnd + "\n";
}

std::optional<NightState> parse_state(std::string_view text) {
  auto lines = body_of(text, kStateHeading);
  if (!lines) return std::nullopt;
  NightState state;
  for (std::string_view line : *lines) {
    TrackedLog log;
    if (!parse_log(words_of(line), log)) return std::nullopt;
    state.logs.push_back(log);
  }
  return state;
}

std::string format_commit(const CommitRecord& record) {
  std::string text = std::string(kCommitHeading) + "\n";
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
    text += id_words(record.history_made_from);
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
  auto lines = body_of(text, kCommitHeading);
  if (!lines) return std::nullopt;
  CommitRecord record;
  for (std::string_view line : *lines) {
    auto words = words_of(line);
    TrackedLog log;
    CommitStep step;
    if (!record.writes_state && record.history_line.empty() && words.size() >= 4 &&
        words[0] == kHistoryWord) {
      if (!parse_history(line, words, record)) return std::nullopt;
    } else if (!record.writes_state && words.size() == 1 && words[0] == "state") {
      record.writes_state = true;
    } else if (record.writes_state && parse_log(words, log)) {
      record.state.logs.push_back(log);
    } else if (!record.writes_state && parse_step(words, step)) {
      record.steps.push_back(step);
    } else {
      return std::nullopt;
    }
  }
  return record;
}
