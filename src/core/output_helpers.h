// Small pieces shared by the outputs beyond the report.
#pragma once

#include <cstdio>
#include <streambuf>
#include <string>

namespace idealgas {

// Errors, sigmas and percentages need no more than three significant digits.
inline std::string three_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// A stream buffer that swallows everything: where a report nobody asked for goes.
class DiscardBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace idealgas
