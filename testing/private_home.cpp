#include "testing/private_home.h"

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
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/velquor-test-home-XXXXXX";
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
}

PrivateHome::~PrivateHome() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace velquor_testing
