// The tally on generated activity logs held in memory, by the share of lines
// that hold a phrase: the fast scan with each scanner, and the plain
// line-by-line count it must equal.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "report/activity_tally.h"
#include "report/call_sites.h"
#include "report/fast_tally.h"
#include "report/open_files.h"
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

// Path 0 is the plain count, the others FastTally with a forced scanner.
enum Path { kReference, kPortable, kSimd128, kAvx2 };

FastTally::Scanner scanner_of(Path path) {
  if (path == kSimd128) return FastTally::Scanner::simd128;
  if (path == kAvx2) return FastTally::Scanner::avx2;
  return FastTally::Scanner::portable;
}

void BM_Tally(benchmark::State& state) {
  const std::string& data = log_of(static_cast<int>(state.range(1)));
  Path path = static_cast<Path>(state.range(0));
  if (!FastTally::available(scanner_of(path))) {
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
    if (path == kReference)
      tally_lines(log, tally, kReadLog);
    else
      FastTally(log, tally, scanner_of(path)).count_rest(kReadLog);
    log.close(kCloseLog);
    benchmark::DoNotOptimize(tally);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void tally_arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"path", "per_mille"});
  for (int path : {kReference, kPortable, kSimd128, kAvx2})
    for (int per_mille : {10, 300, 1000}) b->Args({path, per_mille});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Tally)->Apply(tally_arguments);

}  // namespace

BENCHMARK_MAIN();
