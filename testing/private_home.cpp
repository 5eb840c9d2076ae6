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

constexpr const char* kInheritedVariable = "VELQUOR_PRIVATE_TEST_HOME";
constexpr const char* kTreeName = "/velquor-test-home-";

std::string tempBase() {
  const std::string tmp = platform::envText("TMPDIR");
  return tmp.rfind('/', 0) == 0 ? tmp : std::string("/tmp");
}

// The tree of the test process that started this one (a death test's
// child runs the binary again): only a folder of our own naming qualifies,
// so a stray variable cannot send a test into someone's real folders.
std::string inheritedRoot() {
  const std::string root = platform::envText(kInheritedVariable);
  const std::string prefix = tempBase() + kTreeName;
  std::error_code ec;
  if (root.rfind(prefix, 0) != 0 || root.find('/', prefix.size()) != std::string::npos ||
      !std::filesystem::is_directory(root, ec))
    return {};
  return root;
}

std::string makeRoot() {
  std::string pattern = tempBase() + kTreeName + "XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("velquor tests: cannot create a private home");
    std::_Exit(2);
  }
  return pattern;
}

}  // namespace

PrivateHome::PrivateHome() : root_(inheritedRoot()) {
  owner_ = root_.empty();
  if (owner_) root_ = makeRoot();
  ::setenv(kInheritedVariable, root_.c_str(), 1);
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
  if (!owner_) return;
  ::unsetenv(kInheritedVariable);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace velquor_testing
