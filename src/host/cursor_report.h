#pragma once

#include <string_view>

// A terminal's answer to the cursor position query (ESC [ 6 n): ESC [ row ;
// column R, both decimal and 1-based. Sets `row` and `column` and returns
// true only for a whole, well-formed answer with both numbers at least 1;
// leaves them alone otherwise. Pure.
bool parse_cursor_report(std::string_view answer, int& row, int& column);
