#pragma once

// The nightly wrapper's own process: how it starts, whose identity it takes
// on, and which kestiv it runs. The board itself is entered and locked
// through the night's system (night_system/system_night.h).

#include <optional>
#include <string>

// Called first thing: a closed standard descriptor is given the null device
// (so that no file of the night ever becomes one), and a file size limit
// makes writes fail instead of ending the process (SIGXFSZ ignored). On
// POSIX the umask is 022, whatever the caller's, and the wrapper takes on
// every process the run leaves behind (a subreaper), to end it with the run.
// The requests to end are caught from here on (night_system/end_signals.h).
void start_nightly_process();

// On POSIX, the identity rules of a run of kestiv (host/posix_identity.h),
// in the current directory; elsewhere nothing. nullptr when the night may go
// on, else the refusal.
const char* take_board_owner_identity();

// kestiv's file name: kestiv, or kestiv.exe.
extern const char kKestivProgramFile[];
// Where the nightly wrapper's manual is, as --help names it: the manual
// page, or on Windows the zip's kestiv.html.
extern const char kNightlyManual[];
// The program of this name beside the running program, when there is one.
std::optional<std::string> program_beside_self(const std::string& name);
// A program name as given, made absolute when it names a file by a path
// relative to the current directory (so that it still holds once the board
// is entered); a bare name stays as it is, for a PATH lookup.
std::string program_name_from_here(const std::string& name);
// An environment variable, when set and not empty.
std::optional<std::string> environment_value(const std::string& name);

// How a sysop turns a log's bare line feeds into carriage return and line
// feed, as a command of this system's.
extern const char kLineEndConversion[];
