// A fresh folder under /tmp for one test, removed with its contents.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace platform_test {

struct TempDir {
  std::string path;  // empty when no folder could be made
  TempDir() {
    char tmpl[] = "/tmp/velquor-test-XXXXXX";
    if (const char* made = ::mkdtemp(tmpl)) path = made;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace platform_test
