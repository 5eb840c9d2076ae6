// The one reader of the process environment, for every layer (the program's
// configuration reads through its own, on top of this one); no other file
// calls getenv, scripts/check-conventions fails when one does. A switch is
// on when the variable is set, non-empty and does not begin with '0'.
// Read afresh on every call; a caller that reads a switch once per process
// keeps the answer in a function-local static.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>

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

// Set at all, also to the empty string.
inline bool envPresent(const char* name) { return std::getenv(name) != nullptr; }

// The variable's text; empty when unset or empty.
inline std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A switch read once per process: the environment is set before main and
// does not change during a run. Tests force it through forceForTest, since
// several tests of one process may want it differently.
class OnceSwitch {
 public:
  explicit OnceSwitch(const char* name) : fromEnvironment_(envFlag(name)) {}
  bool on() const {
    const int forced = forced_.load(std::memory_order_relaxed);
    return forced < 0 ? fromEnvironment_ : forced != 0;
  }
  // 1 or 0 forces the switch; -1 gives the environment's answer back.
  void forceForTest(int state) { forced_.store(state, std::memory_order_relaxed); }

 private:
  bool fromEnvironment_;
  std::atomic<int> forced_{-1};
};

// The two diagnostics switches every layer reads.
inline OnceSwitch& profileSwitch() {
  static OnceSwitch s("VELQUOR_PROFILE");
  return s;
}
inline OnceSwitch& verboseLogsSwitch() {
  static OnceSwitch s("VELQUOR_VERBOSE_LOGS");
  return s;
}
inline bool profileEnabled() { return profileSwitch().on(); }
inline bool verboseLogsEnabled() { return verboseLogsSwitch().on(); }

}  // namespace platform
