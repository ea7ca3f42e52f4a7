#pragma once

// The trend bulletin's two display files in the board (history/trend_bulletin.h),
// made from the history of nights and the board's name.

#include <string>
#include <string_view>

#include "night_system/night_system.h"
#include "nightly/deadline.h"

// Writes KESTREND.BBS and KESTREND.SCR anew for the 30 days that end with
// the day the calls of the night of `tonight` ("YYYY-MM-DD HH:MM:SS") stand
// under (history/trend_days.h), from the board's history and the lines that
// wait for it (nightly/night_history.h), each line once, and the board's
// name in KESTIV.CFG. Both are written whole under names of their own and
// then put in place as a pair, so a caller never meets one torn, nor a new
// one beside an old one; done again, it makes the same two files. False,
// with the system's reason, when they could not be made (both then as they
// were, unless the reason says otherwise).
bool write_trend_files(NightSystem& system, std::string_view tonight, const Deadline& deadline,
                       std::string* why);
