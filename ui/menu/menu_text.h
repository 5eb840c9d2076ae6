// Small value texts and index arithmetic shared by the items and their rows.
#pragma once

#include <cstdio>
#include <string>

namespace menu {

inline std::string onOffText(bool on) { return on ? "On" : "Off"; }

// One number through a printf format ("%.2f", "%.1fx").
inline std::string formatNumber(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "Off (1x)" below 2, else the count and "x" (MSAA samples, anisotropy).
inline std::string levelText(int level) { return level < 2 ? std::string("Off (1x)") : std::to_string(level) + "x"; }

// value mod count, never negative.
inline int wrapIndex(int value, int count) { return ((value % count) + count) % count; }

}  // namespace menu
