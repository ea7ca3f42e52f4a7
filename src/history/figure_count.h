#pragma once

// The figures of the history of nights as numbers. A figure is written as
// kestiv writes a count field (contract/bulletin_rows.h): its digits ("60",
// "-3"), after a "%" past the field ("%123456"), or as four digits and a
// power of ten ("% 1234E+07" is 12340000000). Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Whether `c` is a decimal digit, and the value of a few of them (a date's
// parts, a power of ten); the caller has checked they are digits.
bool is_digit(char c);
unsigned digits_value(std::string_view digits);

// The largest count held: fourteen digits.
inline constexpr std::uint64_t kMostCount = 99'999'999'999'999;

// The figure's number, blanks around it passed over, at most kMostCount
// in size; nothing when it is none of those forms.
std::optional<std::int64_t> read_figure(std::string_view figure);

// The figure as a plain number, for a spreadsheet or a plot ("%385800" is
// "385800"); one of no known form stays as it is.
std::string plain_figure(std::string_view figure);
