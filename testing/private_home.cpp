#include "testing/private_home.h"

#include "platform/env_flags.h"
#include "testing/built_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velquor_testing {
namespace {

// Variable -> folder under the tree. LOCALAPPDATA is the settings reader's
// other base on some hosts; it goes into the tree too.
struct Folder {
  const char* variable;
  const char* relative;
};

constexpr Folder kFolders[] = {
    {"HOME", ""},
    {"XDG_CONFIG_HOME", "/.config"},
    {"XDG_DATA_HOME", "/.local/share"},
    {"XDG_CACHE_HOME", "/.cache"},
    {"XDG_STATE_HOME", "/.local/state"},
    {"LOCALAPPDATA", "/.local/share"},
};

std::string makeRoot() {
  const std::string tmp = platform::envText("TMPDIR");
  std::string pattern = (tmp.rfind('/', 0) == 0 ? tmp : std::string("/tmp")) + "/velquor-test-home-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("velquor tests: cannot create a private home");
    std::_Exit(2);
  }
  return pattern;
}

}  // namespace

PrivateHome::PrivateHome() : root_(makeRoot()) {
  for (const Folder& f : kFolders) {
    const std::string path = root_ + f.relative;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ::setenv(f.variable, path.c_str(), 1);
  }
  // The GL driver's shader cache would start cold in every fresh tree, and
  // the window tests' timed screenshots then come too late: it lives in the
  // build folder, shared by all test runs of that build.
  if (const std::string build = buildDir(); !build.empty()) {
    const std::string cache = build + "/test-shader-cache";
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 0);
    ::setenv("MESA_GLSL_CACHE_DIR", cache.c_str(), 0);
  }
  std::error_code ec;
  startFolder_ = std::filesystem::current_path(ec).string();
  const std::string work = root_ + "/work";
  std::filesystem::create_directories(work, ec);
  if (::chdir(work.c_str()) != 0) {
    std::perror("velquor tests: cannot enter the private working folder");
    std::_Exit(2);
  }
}

PrivateHome::~PrivateHome() {
  // A start folder that went away: leave the tree before it goes.
  if ((startFolder_.empty() || ::chdir(startFolder_.c_str()) != 0) && ::chdir("/") != 0)
    std::perror("velquor tests: cannot leave the private working folder");
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace velquor_testing
