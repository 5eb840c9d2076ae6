// Where a test binary finds what the build made: test executables live in
// <build>/tests, benchmarks in <build>/bench, so the build folder is the
// parent of the executable's folder whatever the working folder is.
#pragma once

#include <string>

namespace velquor_testing {

// The build folder of the running executable; empty when /proc is missing.
std::string buildDir();

// <build>/<relative> when that file exists, else empty.
std::string builtFile(const std::string& relative);

// The text a skipped test prints for a missing built file.
std::string missingBuiltFile(const std::string& relative);

}  // namespace velquor_testing

// Skips the current test, naming the missing file, unless <build>/relative
// exists; otherwise yields its path.
#define VELQUOR_BUILT_FILE_OR_SKIP(var, relative)                                  \
  const std::string var = ::velquor_testing::builtFile(relative);                 \
  if (var.empty()) GTEST_SKIP() << ::velquor_testing::missingBuiltFile(relative)
