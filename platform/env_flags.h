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

}  // namespace platform
