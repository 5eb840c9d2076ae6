/*
 * Builds per-user folder paths from environment variables, and finds the program through Linux's
 * /proc.
 */
#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "platform/env_flags.h"

namespace platform {

static std::string homeDir() {
  const std::string home = envText("HOME");
  return home.empty() ? "/tmp" : home;
}

static std::string xdgDir(const char* var, const char* fallback) {
  const std::string v = envText(var);
  // A relative value is ignored: with HOME=/home/a, XDG_CACHE_HOME=tmp still gives /home/a/.cache.
  std::string base = v.starts_with('/') ? v : homeDir() + "/" + fallback;
  return base + "/velquor-halvren";
}

std::string userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
std::string userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminating zero, so the length comes from n.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace platform
