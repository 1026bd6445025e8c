#include "core/format_g.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <version>

namespace idealgas {

namespace {

constexpr int significant_digits = 6;

// Pads the exponent of a %g-style text ("1.5e+07") with zeros after its sign
// to at least `min_exponent_digits`; text without an exponent is left alone.
std::string pad_exponent(std::string text, int min_exponent_digits) {
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  const auto digits_begin = e + 2;  // past the exponent's sign
  const int digits = static_cast<int>(text.size() - digits_begin);
  if (digits < min_exponent_digits) text.insert(digits_begin, min_exponent_digits - digits, '0');
  return text;
}

void drop_trailing_zeros(std::string& fraction) {
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
std::string format_g_to_chars(double value, int min_exponent_digits) {
  if (std::isnan(value)) return "nan";
  // Longest %.6g text: "-1.23457e-308" is 13 characters.
  std::array<char, 32> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::general, significant_digits);
  return pad_exponent(std::string(buffer.data(), end), min_exponent_digits);
}
#endif

}  // namespace

std::string format_g_from_snprintf(double value, int min_exponent_digits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // %.5e gives the six significant digits correctly rounded, and with them the
  // decimal exponent X of the rounded value: "-d.ddddde+XX". %g is that number
  // in fixed notation when -4 <= X < 6, in exponent notation otherwise, with
  // trailing zeros (and a bare point) removed either way. The point is skipped
  // by position, so a locale's decimal comma cannot leak into the text.
  std::array<char, 40> buffer;
  std::snprintf(buffer.data(), buffer.size(), "%.*e", significant_digits - 1, value);
  const char* text = buffer.data();
  std::string sign;
  if (*text == '-') sign = "-", ++text;
  std::string digits(1, text[0]);
  digits.append(text + 2, significant_digits - 1);
  const int exponent = std::atoi(text + 1 + significant_digits + 1);  // past "d.ddddde"

  if (exponent < -4 || exponent >= significant_digits) {
    std::string fraction = digits.substr(1);
    drop_trailing_zeros(fraction);
    const int magnitude = std::abs(exponent);
    std::string exponent_text = std::to_string(magnitude);
    if (exponent_text.size() < 2) exponent_text.insert(0, 1, '0');
    return pad_exponent(sign + digits[0] + (fraction.empty() ? "" : "." + fraction) + "e" +
                            (exponent < 0 ? "-" : "+") + exponent_text,
                        min_exponent_digits);
  }
  std::string whole, fraction;
  if (exponent >= 0) {
    whole = digits.substr(0, exponent + 1);
    fraction = digits.substr(exponent + 1);
  } else {
    whole = "0";
    fraction = std::string(-exponent - 1, '0') + digits;
  }
  drop_trailing_zeros(fraction);
  return sign + whole + (fraction.empty() ? "" : "." + fraction);
}

std::string round_trip_from_snprintf(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // The fewest significant digits whose correctly rounded value reads back
  // (17 always do; if p digits do, so do p + 1, which come nearer): by halving.
  std::array<char, 40> buffer;
  const auto reads_back = [&](int precision) {
    std::snprintf(buffer.data(), buffer.size(), "%.*e", precision - 1, value);
    return std::strtod(buffer.data(), nullptr) == value;
  };
  int fewest = 1, most = 17;
  while (fewest < most) {
    const int middle = (fewest + most) / 2;
    if (reads_back(middle))
      most = middle;
    else
      fewest = middle + 1;
  }
  reads_back(fewest);
  const char* text = buffer.data();
  const std::string sign = *text == '-' ? (++text, "-") : "";
  const char* e = std::strchr(text, 'e');
  std::string digits(1, text[0]);
  if (text[1] != 'e') digits.append(text + 2, e);  // past "d."
  const int exponent = std::atoi(e + 1);
  const int count = static_cast<int>(digits.size());

  // A whole number in fixed notation is written exactly, as to_chars writes
  // it (its length is the same as the shortest digits padded with zeros).
  std::string fixed;
  if (exponent >= count - 1) {
    std::snprintf(buffer.data(), buffer.size(), "%.0f", std::abs(value));
    fixed = buffer.data();
  } else if (exponent >= 0) {
    fixed = digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
  } else {
    fixed = "0." + std::string(-exponent - 1, '0') + digits;
  }
  std::string scientific(1, digits[0]);
  if (count > 1) scientific.append(".").append(digits, 1);
  scientific.append(exponent < 0 ? "e-" : "e+");
  if (std::abs(exponent) < 10) scientific.push_back('0');
  scientific.append(std::to_string(std::abs(exponent)));
  return sign + (fixed.size() <= scientific.size() ? fixed : scientific);
}

std::string format_g(double value, int min_exponent_digits) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  return format_g_to_chars(value, min_exponent_digits);
#else
  return format_g_from_snprintf(value, min_exponent_digits);
#endif
}

int exponent_digits_from_env() {
  const char* setting = std::getenv("PRINTF_EXPONENT_DIGITS");
  if (setting != nullptr && (setting[0] == '0' || setting[0] == '1' || setting[0] == '2')) return 2;
  return report_exponent_digits;
}

}  // namespace idealgas
