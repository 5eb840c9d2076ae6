// Helpers of the runtime tests: scratch folders, a minimal boot ELF, child
// processes with captured streams, and environment scopes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "testing/built_files.h"
#include "platform/testing/temp_dir.h"

namespace runtime_test {

// A fresh folder under the temp dir, removed with the object.
using ScratchFolder = platform_test::TempDir;

// MIPS ELF32 LE executable with one RX PT_LOAD of `size` zero bytes at vaddr.
inline std::vector<uint8_t> minimalBootElf(uint32_t vaddr, uint32_t size) {
  std::vector<uint8_t> f(52 + 32 + size, 0);
  auto put16 = [&](size_t at, uint16_t v) { f[at] = v & 0xFF; f[at + 1] = v >> 8; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = (v >> (8 * i)) & 0xFF;
  };
  f[0] = 0x7F; f[1] = 'E'; f[2] = 'L'; f[3] = 'F'; f[4] = 1; f[5] = 1; f[6] = 1;
  put16(16, 2);   // ET_EXEC
  put16(18, 8);   // EM_MIPS
  put32(20, 1);
  put32(24, vaddr);  // entry
  put32(28, 52);     // phoff
  put16(40, 52);
  put16(42, 32);
  put16(44, 1);
  put32(52 + 0, 1);  // PT_LOAD
  put32(52 + 4, 84);
  put32(52 + 8, vaddr);
  put32(52 + 12, vaddr);
  put32(52 + 16, size);
  put32(52 + 20, size);
  put32(52 + 24, 5);  // R+X
  put32(52 + 28, 16);
  return f;
}

inline std::string writeBootElf(const std::string& folder) {
  const std::string path = folder + "/boot.elf";
  const std::vector<uint8_t> elf = minimalBootElf(0x100000, 0x100);
  platform::atomicWriteFile(path, elf.data(), elf.size());
  return path;
}

inline std::string binaryPath(const std::string& sub) {
  return velquor_testing::buildDir() + "/" + sub;
}

struct ChildResult {
  bool exited = false;
  int code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs program with args and extra environment entries ("NAME=value") on
// top of a cleaned environment (no VELQUOR_ variables from the caller).
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const std::string& scratch) {
  const std::string outPath = scratch + "/child.out";
  const std::string errPath = scratch + "/child.err";
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("VELQUOR_", 0) != 0) envText.push_back(*e);
  }
  envText.push_back("VELQUOR_SETTINGS_PATH=" + scratch + "/none.ini");
  for (const std::string& e : env) envText.push_back(e);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult r;
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (auto bytes = platform::readFile(outPath)) r.out.assign(bytes->begin(), bytes->end());
  if (auto bytes = platform::readFile(errPath)) r.err.assign(bytes->begin(), bytes->end());
  return r;
}

// Sets or unsets an environment variable for one scope.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = std::make_pair(true, std::string(old));
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvScope() {
    if (saved_.first) ::setenv(name_.c_str(), saved_.second.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::pair<bool, std::string> saved_{false, {}};
};

}  // namespace runtime_test
