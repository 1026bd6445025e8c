// The oracle for the report's number formatter: the C library's printf("%.6g").
// glibc converts the exact binary value and rounds ties to even, so its digits
// are right; only its exponent (always at least two digits) is re-padded here,
// by plain string surgery that shares nothing with format_g. Used by the unit
// test and by tools/format_check.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace idealgas::testing_support {

// printf("%.6g") with its exponent padded to at least `width` digits. Every NaN
// is "nan" (printf writes "-nan" for a set sign bit).
inline std::string printf_reference(double value, int width) {
  if (std::isnan(value)) return "nan";
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  std::string reference = text;
  const auto e = reference.find('e');
  if (e == std::string::npos) return reference;
  const auto digits_begin = e + 2;  // past 'e' and the exponent's sign
  const auto digits = static_cast<int>(reference.size() - digits_begin);
  if (digits < width) reference.insert(digits_begin, static_cast<std::size_t>(width - digits), '0');
  return reference;
}

// A value as a failure should show it: exact (%a) and to the last digit.
inline std::string describe_double(double value) {
  char text[80];
  std::snprintf(text, sizeof text, "%a = %.17g", value, value);
  return text;
}

}  // namespace idealgas::testing_support
