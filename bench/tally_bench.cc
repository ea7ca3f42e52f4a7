// The tally on generated activity logs held in memory, by the share of lines
// that hold a phrase: the fast scan with each scanner, and the plain
// line-by-line count it must equal.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report/activity_tally.h"
#include "report/call_sites.h"
#include "report/fast_tally.h"
#include "report/open_files.h"
#include "report/scan/scanners.h"
#include "report/sequential_input.h"
#include "support/memory_host.h"

namespace {

constexpr std::size_t kLogSize = 64 << 20;

// A log of plausible lines; `per_mille` of them hold a phrase, one in eight of
// those a transfer rate in columns 14 to 16.
std::string generate_log(int per_mille) {
  static const char* const kEvents[] = {
      "] - JOHN SMITH (Springfield, IL) on at 14400",
      "Read NEW Mail",
      "New Files Search since 12-01-94",
      "Download Ratio Warning Sent",
      "TETRIS.ZIP downloaded from area 3",
      "Read Marked Mail",
      "Sysop paged",
      "One line message left for SYSOP",
      "Viewed File Statistics",
      "Thanks for the upload of GAME.ZIP",
      "Compressed file viewed: PKZ204G.EXE",
      "Entered DOOR 4 (TradeWars 2002)",
      "Read Bulletin #3",
  };
  static const char* const kQuiet[] = {
      "Logged off, 23 minutes used",
      "Time limit warning given",
      "Changed default protocol to Zmodem",
      "Carrier lost, user was in the main menu",
  };
  std::mt19937 random(per_mille);
  std::string log;
  log.reserve(kLogSize + 256);
  char stamp[32];
  while (log.size() < kLogSize) {
    int minute = random() % 1440;
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", minute / 60, minute % 60,
                  static_cast<int>(random() % 60));
    log += stamp;
    if (static_cast<int>(random() % 1000) >= per_mille) {
      log += kQuiet[random() % 4];
    } else if (random() % 8 == 0) {
      log += "DL  ";
      log += std::to_string(100 + random() % 900);
      log += " CPS  TETRIS.ZIP (123456 bytes)";
    } else {
      log += kEvents[random() % 13];
    }
    log += "\r\n";
  }
  return log;
}

const std::string& log_of(int per_mille) {
  static std::string logs[3];
  int slot = per_mille < 100 ? 0 : per_mille < 900 ? 1 : 2;
  if (logs[slot].empty()) logs[slot] = generate_log(per_mille);
  return logs[slot];
}

// The plain count when `scanner` is null, else FastTally with that scanner.
void tally_with(benchmark::State& state, const Scanner* scanner, int per_mille) {
  const std::string& data = log_of(per_mille);
  if (scanner && !scanner->runs_here()) {
    state.SkipWithError("this processor does not run the scanner");
    return;
  }
  MemoryHost host;
  host.put("ACTIVITY.LOG", data);
  for (auto _ : state) {
    OpenFiles files(host);
    SequentialInput log(host, files);
    ActivityTally tally;
    log.open("ACTIVITY.LOG", kOpenLog);
    if (!scanner)
      tally_lines(log, tally, kReadLog);
    else
      FastTally(log, tally, *scanner).count_rest(kReadLog);
    log.close(kCloseLog);
    benchmark::DoNotOptimize(tally);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// BM_Tally/NAME/per_mille:N for the plain count ("reference") and for every
// scanner of the build.
void register_tallies() {
  std::vector<std::pair<std::string, const Scanner*>> paths = {{"reference", nullptr}};
  for (const Scanner& scanner : scanners()) paths.emplace_back(scanner.name, &scanner);
  for (const auto& [name, scanner] : paths) {
    for (int per_mille : {10, 300, 1000}) {
      std::string title = "BM_Tally/" + name + "/per_mille:" + std::to_string(per_mille);
      benchmark::RegisterBenchmark(title.c_str(), tally_with, scanner, per_mille)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_tallies();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
