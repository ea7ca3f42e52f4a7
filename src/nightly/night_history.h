#pragma once

// The board's history of nights, KESTIV-NIGHTLY.LOG: a line a night, good or
// bad, for a sysop's spreadsheet or plot. It is comma-separated text, ASCII
// only, each line ended by CR LF; its first line names the columns:
//
//   Date and time,Status,Total Calls,Sysop Paged,...,Bulletins Read,Line
//
// A night's line holds its local date and time ("YYYY-MM-DD HH:MM:SS"), the
// wrapper's exit status, for a good night the fourteen figures as tonight's
// bulletin shows them (contract/bulletin_rows.h), and what the night said,
// quoted, if anything. The last kHistoryNights nights are kept.
//
// The whole history is written anew each time, to a new file renamed over
// the old, so a reader never meets it torn; a good night's line is one of
// the night's committed steps, and a night finished again adds it only
// where it was not added before.

#include <cstddef>
#include <string>
#include <string_view>

#include "contract/bulletin_rows.h"
#include "night_system/night_system.h"

inline constexpr std::size_t kHistoryNights = 10000;

// The first line, without its line end.
std::string history_heading();

// A night's line, without its line end. A negative status is left empty,
// and so are the figures when `figures` is null;
// what the night said is quoted, and every byte of it outside printable
// ASCII becomes "?".
std::string history_line(std::string_view date_time, int status, const BulletinFigures* figures,
                         std::string_view said);

// The history `text` with `line` added at its end, its heading first and its
// oldest nights dropped past kHistoryNights. A history of the earlier kind
// (bad nights only, each "YYYY-MM-DD HH:MM:SS  LINE") has its lines made
// into lines of this kind, their status left empty.
std::string history_with(std::string_view text, std::string_view line);

// Whether the history holds `line` already.
bool history_holds(std::string_view text, std::string_view line);

// The identity of the plain file at the history's name; zero where none
// stands there.
FileId history_identity(NightSystem& system);

// Adds `line` to the board's history: the new history is written whole and
// then takes the old one's name (and its permission bits; a first one takes
// those of KESTIV.BBS). Something else than a plain file at the name is
// replaced, unread, unless it is a directory. False, with the system's
// reason, when it could not.
//
// A committed night's line comes with `made_from`, the history's identity
// when the line was made: where the history has been replaced since and
// holds the line, the night was finished before it was cut off, and nothing
// changes. (Two nights within a second may have the same line; the history
// they were made from tells them apart.)
bool add_to_history(NightSystem& system, const std::string& line, std::string* why,
                    const FileId* made_from = nullptr);
