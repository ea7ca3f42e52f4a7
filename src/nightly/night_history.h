#pragma once

// The board's history of nights in its file, KESTIV-NIGHTLY.LOG (its lines:
// history/history_lines.h). Every line reaches it through put_in_history,
// once and in order.
//
// A line is put in where it is not there already: the step knows it is done
// by what the history holds, never by a mark or a size, so a step done again
// after a cut, or after a sysop's edit, neither doubles a line nor cuts one.
// The only bytes ever cut are a torn copy of the line being added, at the
// history's very end. The history is written anew, to a new file renamed
// over the old so that a reader never meets it torn, only where it must be:
// a first one, one of the earlier kind (converted), something else than a
// plain file at its name (replaced, unread), and one grown past
// kHistoryRewriteAt nights (cut to the last kHistoryNights).
//
// Lines the history cannot take now (a spreadsheet holds it on Windows, its
// permissions, a directory at its name) wait, in order, in the night's own
// file KESTIV-NIGHTLY.WAIT, and the next put_in_history puts them in first.
// They are work derived from nights that are done: no night's bulletins,
// logs or state wait for them.
//
// Every pass reads the history a piece at a time through its one reader
// (history/line_reader.h), so memory stays bounded whatever it holds, and
// stops once `deadline` is past; a pass over the whole history (to write
// it anew, to cut it, for the trend) stops too when the wrapper is asked to
// end, while a look at its last lines, which is short, ends first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/line_reader.h"
#include "night_system/night_system.h"
#include "nightly/deadline.h"

// The lines that wait, oldest first (a last one cut short by a crash is
// none). False, with the system's reason, when they cannot be read.
bool waiting_lines(NightSystem& system, std::vector<std::string>& lines, std::string* why);

// Puts the waiting lines, then `lines` (each without its line end), in the
// history, each where it is not there already, in order; then none waits.
// A line is there when the history holds it among its last lines, or from
// `from` on, where given (a size the history had before the line could be
// in it). False, with the reason, when the history could not take them all:
// the waiting lines still wait, and `lines` are for the caller to keep.
bool put_in_history(NightSystem& system, const std::vector<std::string>& lines,
                    const std::optional<std::uint64_t>& from, const Deadline& deadline,
                    std::string* why);

// Adds those of `lines` that do not wait already to the waiting lines, on
// the disk. False, with the reason, when it could not.
bool keep_waiting(NightSystem& system, const std::vector<std::string>& lines, std::string* why);

// The history's size now, for a night's record (`size` none where no plain
// file of this kind stands there, or it cannot be opened now). False, with
// the system's reason, where the history cannot be looked at; a directory
// at its name is such a history ("it is a directory").
bool history_size_for_record(NightSystem& system, std::optional<std::uint64_t>& size,
                             std::string* why);

// Whether the history's last lines, or the lines that wait for it, hold
// `line` already. False, with the system's reason, when they cannot be read.
bool holds_line(NightSystem& system, const std::string& line, bool& held, std::string* why);

// Hands each line of the history to `each`, in order; nothing where no
// plain file stands there. False, with the reason, when it cannot be read.
bool read_history(NightSystem& system, const Deadline& deadline, const LineReader::Each& each,
                  std::string* why);

// Once the history has grown past kHistoryRewriteAt nights, writes it anew
// with its last kHistoryNights. False, with the reason, when it could not
// (the history is then as it was).
bool trim_history(NightSystem& system, const Deadline& deadline, std::string* why);
