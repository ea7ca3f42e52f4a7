#pragma once

// The trend bulletin's two display files in the board (nightly/trend_bulletin.h),
// made from the history of nights and the board's name.

#include <string>
#include <string_view>

#include "night_system/night_system.h"

// Writes KESTREND.BBS and KESTREND.SCR anew for the 30 days that end with
// `tonight` ("YYYY-MM-DD"), from the board's history as it stands (read a
// piece at a time) and the board's name in KESTIV.CFG. Each file is written
// whole under a name of its own and then takes its name, so a caller never
// meets one torn; done again, it makes the same two files. False, with the
// system's reason, when they could not be made.
bool write_trend_files(NightSystem& system, std::string_view tonight, std::string* why);
