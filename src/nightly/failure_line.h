#pragma once

// What a bad night says about kestiv's run.

#include <string>
#include <string_view>

#include "contract/call_sites.h"

// kestiv's failure line (contract/failure_line.h) in what it wrote to its
// standard output: the last line of that form, without its line end, or an
// empty string when there is none (a signal, a refusal at start-up).
std::string last_failure_line(const std::string& output);

// The place of kestiv's run a failure line names (contract/call_sites.h),
// or null for a line of no known place.
const CallSiteRow* failure_place(std::string_view line);

// What the night adds after kestiv's failure line, so a mail tells what
// failed: "(opening the configuration, KESTIV.CFG: Permission denied)",
// `reason` being why the night itself could not open that file, or empty.
// Empty for a line of no known place.
std::string failure_context(std::string_view line, const std::string& reason);

// What the night prints, as a terminal or a mail shows it plainly: every
// byte outside printable ASCII (of a name the board's owner chose, say) as
// \xHH, so nothing in it can act on what shows it, and a backslash as \\,
// so that no byte of the line's own reads as an escape (as ls -b shows
// names).
std::string printable(std::string_view line);
