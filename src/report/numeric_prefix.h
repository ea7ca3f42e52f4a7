#pragma once

#include <string_view>

#include "console/failures.h"

// The value of the number at the start of `field` (at most three bytes of a
// rate field), the rest ignored:
// - decimal: an optional sign, digits with at most one point, an optional
//   exponent (E or D in either case, a sign, digits); spaces, tabs, line
//   feeds and carriage returns are skipped anywhere inside it;
// - radix: "&H" hexadecimal, "&O" or "&" octal, an optional sign and the
//   digits, with no blank skipped anywhere after the "&";
// - after the number a type suffix may stand: "#" and "!" after any number;
//   "%" (-32,768 to 32,767) and "&" (32-bit range) only after a whole number
//   written with digits; any other "%" or "&" there is failure 13.
// A number without any digit has the value 0.
double numeric_prefix_value(std::string_view field, CallSite where);
