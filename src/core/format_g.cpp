#include "core/format_g.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace idealgas {

namespace {

constexpr int significant_digits = 6;

}  // namespace

std::string format_g(double value, int min_exponent_digits) {
  if (std::isnan(value)) return "nan";
  // Longest %.6g text: "-1.23457e-308" is 13 characters.
  std::array<char, 32> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::general, significant_digits);
  std::string text(buffer.data(), end);

  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  const auto digits_begin = e + 2;  // past the exponent's sign
  const int digits = static_cast<int>(text.size() - digits_begin);
  if (digits < min_exponent_digits) text.insert(digits_begin, min_exponent_digits - digits, '0');
  return text;
}

int exponent_digits_from_env() {
  const char* setting = std::getenv("PRINTF_EXPONENT_DIGITS");
  if (setting != nullptr && (setting[0] == '0' || setting[0] == '1' || setting[0] == '2')) return 2;
  return report_exponent_digits;
}

}  // namespace idealgas
