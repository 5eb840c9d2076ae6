// Test support: runs a built program through the shell and keeps what it
// printed on stdout and its exit code. Programs live in the build's bin/.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/built_files.h"

namespace velquor_guest_test {

struct RunResult {
  std::string out;
  int code = -1;
};

inline std::string binDir() { return velquor_testing::buildDir() + "/bin/"; }

inline RunResult run(const std::string& command) {
  RunResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace velquor_guest_test
