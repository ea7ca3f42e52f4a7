// kestiv-nightly: one night of a board's statistics bulletin, for cron,
// systemd or the Task Scheduler. See doc/kestiv-nightly.1.

#include <cstdio>

#include "night_system/nightly_process.h"
#include "night_system/system_night.h"
#include "nightly/failure_line.h"
#include "nightly/night.h"
#include "nightly/options.h"

namespace {

// The kestiv beside this program, else the one $KESTIV names, else the one
// on PATH.
std::string kestiv_program() {
  if (auto beside = program_beside_self(kKestivProgramFile)) return *beside;
  if (auto named = environment_value("KESTIV")) return program_name_from_here(*named);
  return kKestivProgramFile;
}

int refuse(const std::string& why, const std::string& board) {
  // A reason that ends at the board itself names it already.
  std::string where = why.ends_with(" at " + board) ? "" : " in " + board;
  std::fprintf(stderr, "kestiv-nightly: %s\n", printable(why + where).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  start_nightly_process();
  auto options = parse_night_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }
  if (options->version) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (options->help) {
    std::printf("%s\nSee %s.\n", kHelp, kNightlyManual);
    return 0;
  }
  std::string program = kestiv_program();
  SystemNight system;
  std::string why;
  if (!system.enter_board(options->board, &why)) {
    return refuse("the board cannot be entered: " + why, options->board);
  }
  // Root takes the board owner's identity before it touches any file here.
  if (const char* refusal = take_board_owner_identity()) {
    std::printf("kestiv-nightly: %s\n", printable(refusal).c_str());
    return 1;
  }
  switch (system.lock_board(&why)) {
    case BoardLock::kTaken:
      return run_night(system, *options, program);
    case BoardLock::kHeldElsewhere:
      return refuse("another run is still at work; this one did nothing", system.board_name());
    case BoardLock::kFailed:
      break;
  }
  return refuse("the board cannot be entered: " + why, system.board_name());
}
