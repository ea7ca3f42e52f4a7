#pragma once

// The command line of kestiv-nightly:
//   kestiv-nightly [--fresh] [--rotate N] [--timeout SECONDS] [BOARD]

#include <optional>
#include <string>

struct NightOptions {
  bool fresh = false;         // the bulletins hold tonight's bulletin only
  int keep_logs = -1;         // --rotate N: the counted logs kept; -1 without rotation
  int timeout_seconds = 600;  // a run still going then is ended
  std::string board = ".";
};

extern const char kUsage[];

// The options of argv[1..], or nothing when they are wrong.
std::optional<NightOptions> parse_night_options(int argc, const char* const* argv);
