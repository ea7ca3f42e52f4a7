#pragma once

// The board's history of nights, KESTIV-NIGHTLY.LOG: a line a night, good or
// bad, for a sysop's spreadsheet or plot. It is comma-separated text, ASCII
// only, each line ended by CR LF; its first line names the columns:
//
//   Date and time,Status,Total Calls,Sysop Paged,...,Bulletins Read,Line
//
// A night's line holds its local date and time ("YYYY-MM-DD HH:MM:SS"), the
// wrapper's exit status, for a good night the fourteen figures tonight's
// bulletin shows (contract/bulletin_rows.h) as plain numbers, and what the
// night said, quoted, if anything. The last kHistoryNights nights are kept:
// once it holds more than kHistoryRewriteAt, it is cut to them. Pure: the
// lines and their reading; nightly/night_history.h puts them in the file.

#include <cstddef>
#include <string>
#include <string_view>

#include "contract/bulletin_rows.h"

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

// A line kept as its first bytes only (history/line_reader.h), closed
// where it was cut inside what the night said, so that a spreadsheet still
// reads the lines after it as lines.
std::string closed_line_start(std::string_view start);
