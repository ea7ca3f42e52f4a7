#include "nightly/options.h"

#include <cstdlib>

#include "nightly/board_files.h"

const char kUsage[] =
    "usage: kestiv-nightly [--fresh] [--rotate N] [--trend] [--nodes NAME[,NAME...]]\n"
    "                      [--timeout SECONDS] [BOARD]";
const char kHelp[] =
    "usage: kestiv-nightly [--fresh] [--rotate N] [--trend] [--nodes NAME[,NAME...]]\n"
    "                      [--timeout SECONDS] [BOARD]\n"
    "One night of the board in BOARD (else the current directory): kestiv's\n"
    "bulletins KESTIV.BBS and KESTIV.SCR, and a line in KESTIV-NIGHTLY.LOG.\n"
    "  --fresh            the bulletins hold tonight's bulletin only\n"
    "  --rotate N         count each log line once, move the counted log aside\n"
    "                     and keep N of them (ACTIVITY.LOG.1 to ACTIVITY.LOG.N)\n"
    "  --trend            with --rotate, also the trend bulletin KESTREND.BBS and\n"
    "                     KESTREND.SCR, the calls a day over the last 30 days\n"
    "  --nodes NAME,...   with --rotate, one night for a board of several nodes:\n"
    "                     the logs BOARD/NAME/ACTIVITY.LOG counted together, once\n"
    "  --timeout SECONDS  the whole night's time (600)\n"
    "  --help             this text\n"
    "  --version          the version";
const char kVersion[] = "kestiv-nightly " KESTIV_VERSION;

namespace {

// A whole decimal number from `lowest` to `highest`, nothing else.
std::optional<int> number_in(const char* text, long lowest, long highest) {
  if (!text || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < lowest || value > highest) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<NightOptions> parse_night_options(int argc, const char* const* argv) {
  NightOptions options;
  bool board_given = false;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!options_end && word == "--") {
      options_end = true;
    } else if (!options_end && word == "--fresh") {
      options.fresh = true;
    } else if (!options_end && word == "--trend") {
      options.trend = true;
    } else if (!options_end && argc == 2 && word == "--help") {
      options.help = true;
    } else if (!options_end && argc == 2 && word == "--version") {
      options.version = true;
    } else if (!options_end && word == "--rotate") {
      auto keep = number_in(value, 0, 9999);
      if (!keep) return std::nullopt;
      options.keep_logs = *keep;
      ++i;
    } else if (!options_end && word == "--nodes") {
      auto nodes = value ? node_list(value) : std::nullopt;
      if (!nodes || nodes->size() > kMostNodes || !options.nodes.empty()) return std::nullopt;
      options.nodes = *nodes;
      ++i;
    } else if (!options_end && word == "--timeout") {
      auto seconds = number_in(value, 1, 7 * 24 * 3600);
      if (!seconds) return std::nullopt;
      options.timeout_seconds = *seconds;
      ++i;
    } else if ((!options_end && word.starts_with("-")) || board_given || word.empty()) {
      return std::nullopt;
    } else {
      options.board = word;
      board_given = true;
    }
  }
  // Only a night that counts each line once can chart each call once: one
  // that counts the whole log would add the same calls to day after day.
  // Nodes are counted as a rotating night counts: each line once.
  if ((options.trend || !options.nodes.empty()) && options.keep_logs < 0) return std::nullopt;
  return options;
}
