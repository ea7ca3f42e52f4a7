#pragma once

// Byte 26, the end-of-file mark of DOS text: the data of a text file the run
// reads ends at its first one, and a bulletin's old text ends at the one near
// its end.
inline constexpr char kEndOfFileMark = 26;
