#pragma once

// What a bad night says about kestiv's run.

#include <string>
#include <string_view>

// kestiv's failure line (contract/failure_line.h) in what it wrote to its
// standard output: the last line of that form, without its line end, or an
// empty string when there is none (a signal, a refusal at start-up).
std::string last_failure_line(const std::string& output);

// What the night prints, as a terminal or a mail shows it plainly: every
// byte outside printable ASCII (of a name the board's owner chose, say), and
// the backslash, as \xHH, so nothing in it can act on what shows it.
std::string printable(std::string_view line);
