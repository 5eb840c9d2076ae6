/*
 * Wraps reading, overwriting and flag-testing of process environment variables; reads copy the
 * text, so later changes to the variable can't alter a result already returned.
 */
#include "config/env_access.h"
#include "platform/env_flags.h"

#include <cstdlib>

namespace app {

std::optional<std::string> envText(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool setEnvText(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

bool isEnvFlagSet(const char* name) { return platform::envFlag(name); }

}  // namespace app
