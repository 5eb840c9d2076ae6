/*
 * Paths are worked out afresh on each call from the running executable's location, then joined
 * with the relative name.
 */
#include "testing/built_files.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/paths.h"

namespace velquor_testing {

std::string buildDir() {
  const std::string exe = platform::executablePath();
  if (exe.empty()) return {};
  // <build>/tests/x gives <build>/tests, then <build>.
  return platform::parentPath(platform::parentPath(exe));
}

std::string builtFile(const std::string& relative) {
  const std::string path = buildDir() + "/" + relative;
  struct stat st {};
  // stat succeeds for folders too, so a non-empty result proves existence, not a regular file.
  return ::stat(path.c_str(), &st) == 0 ? path : std::string();
}

std::string missingBuiltFile(const std::string& relative) {
  return "not built: " + buildDir() + "/" + relative + " (build its target first)";
}

}  // namespace velquor_testing
