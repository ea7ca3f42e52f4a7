#pragma once

// The board's history of nights, KESTIV-NIGHTLY.LOG: a line a night, good or
// bad, for a sysop's spreadsheet or plot. It is comma-separated text, ASCII
// only, each line ended by CR LF; its first line names the columns:
//
//   Date and time,Status,Total Calls,Sysop Paged,...,Bulletins Read,Line
//
// A night's line holds its local date and time ("YYYY-MM-DD HH:MM:SS"), the
// wrapper's exit status, for a good night the fourteen figures tonight's
// bulletin shows (contract/bulletin_rows.h) as plain numbers, and what the night said,
// quoted, if anything. The last kHistoryNights nights are kept.
//
// A night's line is appended, so a night costs the same whatever the
// history's length. The history is written anew, to a new file renamed over
// the old so that a reader never meets it torn, only where it must be: a
// first one, one of the earlier kind (converted), something else than a
// plain file at its name (replaced, unread), and one that has grown past
// kHistoryRewriteAt nights (cut to the last kHistoryNights). Every pass over
// it reads a piece at a time: memory stays bounded whatever its size.
//
// A good night's line is one of the night's committed steps: the record
// holds the history's size before the line, and the step, done again, finds
// the line there or cuts the history back to that size and appends it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contract/bulletin_rows.h"
#include "night_system/night_system.h"

inline constexpr std::size_t kHistoryNights = 10000;
inline constexpr std::size_t kHistoryRewriteAt = 11000;

// The first line, without its line end.
std::string history_heading();

// A night's line, without its line end. A negative status is left empty,
// and so are the figures when `figures` is null;
// what the night said is quoted, and every byte of it outside printable
// ASCII becomes "?".
std::string history_line(std::string_view date_time, int status, const BulletinFigures* figures,
                         std::string_view said);

// A night's line with its figures as plain numbers ("%385800" becomes
// "385800"), as the history keeps them since it keeps any: a spreadsheet
// or a plot reads every figure. Lines written before are made so whenever
// the history is written anew.
std::string with_plain_figures(std::string_view line);

// A line of a history whose heading is not this kind's, as a night's line
// of this kind: one of the earlier kind (bad nights only, each
// "YYYY-MM-DD HH:MM:SS  LINE") converted, its status left empty; one of
// this kind (its heading lost) kept; any other quoted as what a night said.
// Empty for an empty line.
std::string converted_history_line(std::string_view line);

// What a committed night's record holds of the history (`size` none where
// the history is to be written anew with the line, or cannot be opened
// now). False, with the system's reason, where the history cannot be
// looked at; a directory at its name is such a history ("it is a
// directory").
bool history_size_for_record(NightSystem& system, std::optional<std::uint64_t>& size,
                             std::string* why);

// Puts `line` in the board's history: with `size`, at that size (done
// already where the line stands there); without, the history written anew
// with the line at its end, the file `ready` (in the night's staging
// directory) marking the new history whole, so that the step done again
// finishes it or knows it done. False, with the system's reason, when it
// could not.
bool put_in_history(NightSystem& system, const std::string& line,
                    const std::optional<std::uint64_t>& size, const std::string& ready,
                    std::string* why);

// Adds a bad night's line at the history's end, as put_in_history does at
// the history's size now.
bool add_to_history(NightSystem& system, const std::string& line, std::string* why);

// Once the history has grown past kHistoryRewriteAt nights, writes it anew
// with its last kHistoryNights. False, with the reason, when it could not
// (the history is then as it was).
bool trim_history(NightSystem& system, std::string* why);
