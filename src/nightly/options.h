#pragma once

// The command line of kestiv-nightly:
//   kestiv-nightly [--fresh] [--rotate N] [--trend] [--nodes NAME[,NAME...]]
//                  [--timeout SECONDS] [BOARD]
//   kestiv-nightly --help | --version

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct NightOptions {
  bool fresh = false;  // the bulletins hold tonight's bulletin only
  int keep_logs = -1;  // --rotate N: the counted logs kept; -1 without rotation
  bool trend = false;  // the trend bulletin, KESTREND.BBS and KESTREND.SCR, too
  // --nodes: the board's nodes, each a directory of the board with a log of
  // its own, counted together in this order; none for a board whose log is
  // its own.
  std::vector<std::string> nodes;
  int timeout_seconds = 600;  // a run still going then is ended
  bool help = false;          // --help: the usage and the options, and nothing else
  bool version = false;       // --version: the version, and nothing else
  std::string board = ".";
};

extern const char kUsage[];
// --help's text: the usage, then a line an option (the line that names
// the manual is the platform's, night_system/nightly_process.h).
extern const char kHelp[];
// --version's line.
extern const char kVersion[];

// The options of argv[1..], or nothing when they are wrong: a node named
// twice (letters of either case are one, as on Windows) among them.
std::optional<NightOptions> parse_night_options(int argc, const char* const* argv);
