#pragma once

// Steps made of the night's system's calls, the same on every platform.

#include <string>

#include "night_system/night_system.h"

// Each of the two names takes what the other held: at once where the system
// can, else by three renames through a name beside `a` (`a` + ".X"). Where
// one of the three fails, the ones done are undone. False, with why, when
// the names could not be exchanged; where they could not all be put back
// either, why says what stands where.
bool exchange_names(NightSystem& system, const std::string& a, const std::string& b,
                    std::string* why);

// Puts two new files, each whole and on the disk at its name in `made`, in
// place at `names` together: each takes its name, the file that stood
// there, if any, going to its made name. Where the second cannot, the first
// is taken back, so that the pair is both new or both old. False, with why,
// when they are not in place; where the first could not be taken back
// either, why says so.
bool put_pair_in_place(NightSystem& system, const std::string (&made)[2],
                       const std::string (&names)[2], std::string* why);

// Makes `to` a second name of the plain file `from` where the system can,
// else a copy of it with its permission bits. Fails when `to` exists, or
// when `from` is anything but a plain file; a copy that fails halfway goes.
bool link_or_copy(NightSystem& system, const std::string& from, const std::string& to,
                  std::string* why);

// What stands at the name; false, with "NAME could not be looked at: WHY",
// when the system could not say.
bool look_at(NightSystem& system, const std::string& name, FileStatus& status, std::string* what);

// Closes a handle the night only read through: nothing it wrote can be
// lost, so a failing close is no failure of the night's.
void close_reader(NightSystem& system, int& handle);
