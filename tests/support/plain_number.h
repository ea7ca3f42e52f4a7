#pragma once

#include <optional>
#include <string>

// A plain reading of the number at the start of a text of up to eight
// bytes, written apart from numeric_prefix_value to check it: the value, or
// nullopt where a type suffix makes the conversion fail with 13.
std::optional<double> plain_number_reading(const std::string& text);
