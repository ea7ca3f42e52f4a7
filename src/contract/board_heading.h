#pragma once

// The board's heading, as kestiv heads its bulletins with it and the nightly
// job heads the trend bulletin: the board's name, the first line of
// KESTIV.CFG, set off from the left so that it stands centred.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest line kestiv's reader of KESTIV.CFG takes: reaching one more
// byte ends the run with failure 5 (report/sequential_input.h).
inline constexpr std::size_t kLongestConfigurationLine = 32766;

// The board's name in `configuration`, the bytes of KESTIV.CFG from its
// first (the whole file, or as many of its first bytes as hold its first
// line), read by kestiv's line rules: the data ends at the first byte 26;
// the line ends at a carriage return that does not directly follow a line
// feed (one line feed after it is consumed with it); line feeds, and a
// carriage return directly after a run of them, stay in the line; bytes 0
// are dropped. Nothing where kestiv's run fails to read it: no byte before
// the data ends, or a line that reaches kLongestConfigurationLine + 1 bytes.
std::optional<std::string> board_name_in(std::string_view configuration);

// The board name preceded by P spaces: P = (80 - L) / 2 with an exact half
// going to the even neighbour, and 0 for a name of 80 bytes or more.
std::string centre_heading(std::string_view name);
