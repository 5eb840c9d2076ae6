// Process environment access. The command line and settings.ini act only by
// setting variables; every subsystem reads them back through getenv.
#pragma once

#include <optional>
#include <string>

namespace app {

// The variable's text, or nullopt when it is unset or empty (both mean
// "not configured").
std::optional<std::string> envText(const char* name);
// setenv with overwrite; values are never empty.
bool setEnvText(const char* name, const std::string& value);
// Set, non-empty and not beginning with '0'.
bool isEnvFlagSet(const char* name);

}  // namespace app
