#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace platform {

static std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}

static std::string xdgDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  std::string base = (v && *v == '/') ? std::string(v) : homeDir() + "/" + fallback;
  return base + "/velquor-halvren";
}

std::string userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
std::string userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace platform
