// Shared by the software GS's profile reports: counters are read and
// cleared with one exchange each, microseconds print as milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gs_cpu {

inline unsigned long long takeCount(std::atomic<uint64_t>& counter) {
  return static_cast<unsigned long long>(counter.exchange(0));
}

inline double microsAsMs(unsigned long long us) { return static_cast<double>(us) * 0.001; }

template <typename... Values>
std::string profilePiece(const char* format, Values... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace gs_cpu
