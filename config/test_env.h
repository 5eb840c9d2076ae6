// Test fixture that gives each test a clean configuration environment and
// puts the whole process environment back afterwards.
#pragma once

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include "platform/testing/temp_dir.h"

extern char** environ;

namespace app::testing {

inline std::map<std::string, std::string> snapshotEnvironment() {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq) vars[std::string(*entry, static_cast<size_t>(eq - *entry))] = eq + 1;
  }
  return vars;
}

inline std::optional<std::string> envValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = snapshotEnvironment();
    clearConfigVariables();
  }
  // Unsets every VELQUOR_ and HALX_ variable (also between table rows).
  static void clearConfigVariables() {
    for (const auto& [name, value] : snapshotEnvironment())
      if (name.rfind("VELQUOR_", 0) == 0 || name.rfind("HALX_", 0) == 0) ::unsetenv(name.c_str());
  }
  void TearDown() override {
    for (const auto& [name, value] : snapshotEnvironment())
      if (!saved_.count(name)) ::unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  static void setVar(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// A fresh folder under /tmp, removed with its contents afterwards.
using TempFolder = platform_test::TempDir;

}  // namespace app::testing
