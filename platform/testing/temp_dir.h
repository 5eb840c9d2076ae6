// A fresh folder under /tmp for one test, removed with its contents.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace platform_test {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/velquor-platform-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

}  // namespace platform_test
