#pragma once

// Where the lines of a log end, as kestiv reads them: a line ends at a
// carriage return, and a line feed right after it belongs to that line.
// Pure.

#include <cstdint>
#include <string_view>

// The end of the last whole line in `data`: just past its last carriage
// return (and the line feed after it), where the byte after that carriage
// return is there to be seen. A carriage return at the very end may still
// be followed by its line feed, so the line it ends is left for later.
std::uint64_t end_of_whole_lines(std::string_view data);

// Whether `data` has line feeds but no carriage return at all: a log that
// kestiv would read as one line.
bool has_bare_line_feeds(std::string_view data);
