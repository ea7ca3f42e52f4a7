// The tally on generated activity logs held in memory, by the share of lines
// that hold a phrase: the fast scan with each scanner, and the plain
// line-by-line count it must equal. Each fast run also reports what kept it
// fast, which a count that stays right does not show: its label names the
// scanner that ran, "scanned" is the share of the log's bytes that scanner
// counted itself (the rest went line by line; 0 where another one ran), and
// "rate_hits" the share of rate lines whose field the table of rate fields
// already held. "best" is the scanner a run of kestiv takes here.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "contract/call_sites.h"
#include "report/activity_tally.h"
#include "report/fast_tally.h"
#include "report/open_files.h"
#include "report/scan/rate_fields.h"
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

// The scanner a fast run is given, and the bytes it counted itself: the
// scanner a FastTally runs is this one only where it is the one asked for.
const Scanner* measured_scanner = nullptr;
std::uint64_t measured_bytes = 0;

std::size_t measured_scan(const char* data, std::size_t size, RateFields& fields,
                          ActivityTally& tally) {
  std::size_t counted = measured_scanner->scan_lines(data, size, fields, tally);
  measured_bytes += counted;
  return counted;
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
  const Scanner measured =
      scanner ? Scanner{scanner->name, scanner->runs_here, measured_scan} : Scanner{};
  measured_scanner = scanner;
  const char* ran = "reference";
  double scanned = 0, rate_hits = 0;
  for (auto _ : state) {
    OpenFiles files(host);
    SequentialInput log(host, files);
    ActivityTally tally;
    log.open("ACTIVITY.LOG", kOpenLog);
    if (!scanner) {
      tally_lines(log, tally, kReadLog);
    } else {
      measured_bytes = 0;
      FastTally fast(log, tally, measured);
      fast.count_rest(kReadLog);
      ran = fast.scanner().scan_lines == measured_scan ? scanner->name : fast.scanner().name;
      scanned = static_cast<double>(measured_bytes) / static_cast<double>(data.size());
      if (tally.cps_count > 0)
        rate_hits = 1 - static_cast<double>(fast.rate_fields().conversions) / tally.cps_count;
    }
    log.close(kCloseLog);
    benchmark::DoNotOptimize(tally);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetLabel(ran);
  if (scanner) {
    state.counters["scanned"] = scanned;
    state.counters["rate_hits"] = rate_hits;
  }
}

// BM_Tally/NAME/per_mille:N for the plain count ("reference"), for every
// scanner of the build, and for the one a run of kestiv takes here ("best").
void register_tallies() {
  std::vector<std::pair<std::string, const Scanner*>> paths = {{"reference", nullptr}};
  for (const Scanner& scanner : scanners()) paths.emplace_back(scanner.name, &scanner);
  paths.emplace_back("best", &best_scanner());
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
