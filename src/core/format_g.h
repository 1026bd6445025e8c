// Numbers as the report writes them: printf's %g with precision 6 (six
// significant digits, correctly rounded, trailing zeros dropped, exponent form
// below 1e-4 and from 1e6 on), with an exponent of at least three digits unless
// the environment asks for two. Locale-independent: the decimal point is '.'.
#pragma once

#include <string>

namespace idealgas {

inline constexpr int report_exponent_digits = 3;

// `value` in %.6g form, exponent padded with zeros to `min_exponent_digits`
// (1 to 4). Zero keeps its sign (-0); infinities are inf and -inf; every NaN,
// whatever its sign bit, is nan.
std::string format_g(double value, int min_exponent_digits = report_exponent_digits);

// The same text built from snprintf's correctly rounded "%.5e" digits, for a
// standard library without floating-point std::to_chars (libc++ before 14, as
// in the browser build). format_g is this function there; it is compiled and
// tested everywhere, so that the two cannot drift apart.
std::string format_g_from_snprintf(double value, int min_exponent_digits = report_exponent_digits);

// The shortest decimal that reads back as `value`, written as std::to_chars
// writes a double without a format: fixed or exponent notation, whichever is
// shorter (fixed on a tie), the exponent of at least two digits ("1e-05").
// Built from snprintf's correctly rounded digits, for a library without
// floating-point std::to_chars (the browser build); tested against it.
std::string round_trip_from_snprintf(double value);

// The exponent width the environment asks for: two digits when
// PRINTF_EXPONENT_DIGITS begins with 0, 1 or 2, otherwise three.
int exponent_digits_from_env();

}  // namespace idealgas
