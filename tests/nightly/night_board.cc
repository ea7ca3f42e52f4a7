#include "nightly/night_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>

#include "history/history_lines.h"
#include "history/line_reader.h"
#include "history/trend_bulletin.h"
#include "history/trend_days.h"
#include "nightly/board_files.h"
#include "report/activity_tally.h"
#include "report/report_files.h"

namespace {

const char kEarlierHistory[] =
    "2026-12-20 03:00:01  kestiv-nightly: an earlier night in /srv/bbs\r\n";

}  // namespace

// kestiv as the night sees it: it counts the calls in the staged log and
// appends one line of the count to each staged bulletin, and where `boxed`,
// a bulletin with the count as its Total Calls.
int count_calls(MemoryNight& board, bool boxed) {
  if (!board.exists(staged(kConfiguration))) return 53;
  const std::string& log = board.data(staged(kActivityLog));
  int calls = 0;
  for (std::size_t at = log.find("logged on"); at != std::string::npos;
       at = log.find("logged on", at + 1)) {
    ++calls;
  }
  for (const char* bulletin : kBulletins) {
    if (!board.exists(staged(bulletin))) board.put(staged(bulletin), "");
    board.file(staged(bulletin))->data += "calls " + std::to_string(calls) + "\r\n";
    if (!boxed) continue;
    ActivityTally tally;
    tally.total_calls = static_cast<float>(calls);
    board.file(staged(bulletin))->data += plain_bulletin(centre_heading("Night Owl BBS"), tally);
  }
  return 0;
}

// The history's nights, each as its fields.
std::vector<std::vector<std::string>> history_nights(const MemoryNight& board) {
  std::string text = board.data(kNightlyLog);
  std::vector<std::vector<std::string>> nights;
  std::size_t heading_end = text.find("\r\n");
  EXPECT_EQ(text.substr(0, heading_end), history_heading());
  for (std::size_t at = heading_end + 2; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line cut short";
    std::string line = text.substr(at, end - at);
    at = end + 2;
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"')
          fields.back() += line[++i];
        else
          quoted = !quoted;
      } else if (line[i] == ',' && !quoted) {
        fields.emplace_back();
      } else {
        fields.back() += line[i];
      }
    }
    EXPECT_EQ(fields.size(), 17u) << line;
    nights.push_back(fields);
  }
  return nights;
}

// The calls the history's good nights counted, added up.
int calls_in_history(const MemoryNight& board) {
  int calls = 0;
  for (const auto& night : history_nights(board)) {
    if (night.size() > 2 && night[1] == "0") calls += std::stoi(night[2]);
  }
  return calls;
}

// The calls the bulletin's nights counted, added up.
int counted_calls(const std::string& bulletin) {
  static const std::regex line("calls (\\d+)\r\n");
  int total = 0;
  for (std::sregex_iterator it(bulletin.begin(), bulletin.end(), line), end; it != end; ++it) {
    total += std::stoi((*it)[1]);
  }
  return total;
}

bool is_log_name(const std::string& name) {
  std::size_t slash = name.find('/');
  if (slash != std::string::npos && name.substr(0, slash) == kStagingDirectory) return false;
  std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  return leaf.rfind(kActivityLog, 0) == 0;
}

// Every call line that the board's logs hold, each once wherever it is.
int calls_in_logs(const MemoryNight& board) {
  int calls = 0;
  std::set<const MemoryNight::File*> seen;
  for (const auto& [name, file] : board.names) {
    if (!is_log_name(name) || !seen.insert(file.get()).second) continue;
    for (std::size_t at = file->data.find("logged on"); at != std::string::npos;
         at = file->data.find("logged on", at + 1)) {
      ++calls;
    }
  }
  return calls;
}

std::optional<TrendDays> days_of_the_history(const MemoryNight& board) {
  std::string last;
  for (const auto& night : history_nights(board)) {
    if (night[1] == "0") last = night[0];
  }
  auto days = TrendDays::ending_with_night(last);
  if (!days) return days;
  LineReader reader([&days](const LineReader::Line& line) {
    days->take_line(line.text);
    return true;
  });
  reader.take(board.data(kNightlyLog));
  reader.end();
  return days;
}

void expect_trend_agrees_with_the_history(const MemoryNight& board) {
  auto days = days_of_the_history(board);
  ASSERT_TRUE(days);
  TrendBulletin want = draw_trend_bulletin(*days, "Night Owl BBS");
  EXPECT_EQ(board.data(kTrendPlainName), want.plain);
  EXPECT_EQ(board.data(kTrendColourName), want.colour);
}

// After a bad night, nights as usual: every line is counted once, in both
// bulletins, and each good night once in the history.
void expect_nights_count_every_line_once(Board& board, int keep, bool trend, int nights) {
  for (int night = 1; night <= nights; ++night) {
    board.write_calls(1);
    ASSERT_EQ(board.night(Board::rotating(keep, trend)), 0) << "night " << night << " after";
  }
  if (trend) expect_trend_agrees_with_the_history(board.system);
  EXPECT_EQ(counted_calls(board.system.data("KESTIV.BBS")), board.written);
  EXPECT_EQ(board.system.data("KESTIV.SCR"), board.system.data("KESTIV.BBS"));
  EXPECT_EQ(calls_in_logs(board.system), board.written);
  EXPECT_EQ(calls_in_history(board.system), board.written);
  EXPECT_FALSE(board.system.exists(kStagingDirectory));
}

// The board as a sweep's night finds it.
void start_board(Board& board, Start start) {
  if (start == Start::kEarlierHistory) board.system.put(kNightlyLog, kEarlierHistory);
  if (start == Start::kAfterAGoodNight) {
    ASSERT_EQ(board.night(Board::rotating(kSweepKeep, true)), 0);
    board.write_calls(2);
  }
}

// The calls a good night makes, for the sweeps.
int calls_of_a_night(bool windows, Start start, const std::vector<std::string>& nodes) {
  Board board(3, nodes);
  board.system.windows = windows;
  start_board(board, start);
  int before = board.system.calls;
  board.night(Board::rotating(kSweepKeep, true));
  return board.system.calls - before;
}

// A night, its printed lines kept.
namespace {

void keep_lines(const std::string& out, std::vector<std::string>& said) {
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    said.push_back(out.substr(at, end - at));
  }
}

}  // namespace

int night_said(Board& board, std::vector<std::string>& said, const NightOptions& options) {
  testing::internal::CaptureStdout();
  int status = -1;
  try {
    status = board.night(options);
  } catch (...) {
    std::fflush(stdout);
    keep_lines(testing::internal::GetCapturedStdout(), said);
    throw;
  }
  std::fflush(stdout);
  keep_lines(testing::internal::GetCapturedStdout(), said);
  return status;
}

// Every line the nights printed is in the history, once and in order: the
// history's lines of bad nights are the lines printed, but for at most one
// a night cut off put in before it could print it (`cut`), or, on a disk
// gone bad, those that could be neither put in nor wait (`lost`).
void expect_every_line_said_in_the_history(const MemoryNight& board,
                                           const std::vector<std::string>& said, bool cut,
                                           bool lost) {
  std::vector<std::string> in_history;
  for (const auto& night : history_nights(board)) {
    if (night[1] != "0" && night[1] != "") in_history.push_back(night[16]);
  }
  if (lost) {
    // In order and once: what is in is a part of what was said.
    std::size_t next = 0;
    for (const std::string& line : in_history) {
      while (next < said.size() && said[next] != line) ++next;
      EXPECT_LT(next, said.size()) << "in the history, not said: " << line;
      ++next;
    }
    return;
  }
  if (in_history == said) return;
  std::size_t extra = 0;
  for (std::size_t h = 0, p = 0; h < in_history.size(); ++h) {
    if (p < said.size() && in_history[h] == said[p]) {
      ++p;
    } else {
      ++extra;
    }
  }
  EXPECT_TRUE(cut && extra == 1 && in_history.size() == said.size() + 1)
      << testing::PrintToString(in_history) << " said " << testing::PrintToString(said);
}