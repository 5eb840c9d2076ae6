// The one reader of on/off environment switches, for every layer. A switch
// is on when the variable is set, non-empty and does not begin with '0'.
// Read afresh on every call; a caller that reads a switch once per process
// keeps the answer in a function-local static.
#pragma once

#include <cstdlib>

namespace platform {

inline bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] != '\0' && v[0] != '0';
}

// The stricter form some switches use: the value begins with '1'.
inline bool envFlagOne(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}

// The two diagnostics switches every layer reads, each read once per process:
// the environment is set before main and does not change during a run.
inline bool profileEnabled() {
  static const bool on = envFlag("VELQUOR_PROFILE");
  return on;
}
inline bool verboseLogsEnabled() {
  static const bool on = envFlag("VELQUOR_VERBOSE_LOGS");
  return on;
}

}  // namespace platform
