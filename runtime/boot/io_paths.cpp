/*
 * Holds the process-wide record of host folders and derives it from the executable's location,
 * environment variables and what exists on disk. configureIoPaths copies the record, edits the
 * copy and passes it to setIoPathSettings, which makes the paths absolute, fills the gaps and
 * stores the result. The mutex covers just the copy and the store; ioPathSettings returns a
 * reference without locking, so configure before other threads read it.
 */
#include "runtime/boot/io_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/env_flags.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/runtime_log.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_ioPathMutex;

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }
std::string joinPath(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

// Last component, ignoring a trailing separator.
std::string lastComponent(const std::string& dir) {
  fs::path p(dir);
  // "/a/game/" has an empty filename, so step up to "/a/game" to get "game".
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

std::string currentFolder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

IoPathSettings defaults() {
  IoPathSettings s;
  s.elfDirectory = currentFolder();
  s.hostRoot = s.cdRoot = s.elfDirectory;
  s.mc0Root = joinPath(s.elfDirectory, "mc0");
  return s;
}

}  // namespace

IoPathSettings& ioPathSettings() {
  static IoPathSettings settings = defaults();
  return settings;
}

std::string absolutePathOrSelf(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

void setIoPathSettings(IoPathSettings p) {
  p.elfPath = absolutePathOrSelf(p.elfPath);
  p.elfDirectory = absolutePathOrSelf(p.elfDirectory);
  p.hostRoot = absolutePathOrSelf(p.hostRoot);
  p.cdRoot = absolutePathOrSelf(p.cdRoot);
  p.mc0Root = absolutePathOrSelf(p.mc0Root);
  p.cdImage = absolutePathOrSelf(p.cdImage);
  // Comes before the roots, which fall back to this folder: elfPath "/g/t/a.elf" alone gives roots
  // "/g/t" and card "/g/t/mc0".
  if (p.elfDirectory.empty() && !p.elfPath.empty()) p.elfDirectory = parentOf(p.elfPath);
  if (p.hostRoot.empty()) p.hostRoot = p.elfDirectory;
  if (p.cdRoot.empty()) p.cdRoot = p.elfDirectory;
  if (p.mc0Root.empty()) p.mc0Root = joinPath(p.elfDirectory, "mc0");
  std::lock_guard<std::mutex> lock(g_ioPathMutex);
  ioPathSettings() = std::move(p);
}

void configureIoPaths(const std::string& path) {
  IoPathSettings s;
  {
    // Scoped so the lock is released before setIoPathSettings takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_ioPathMutex);
    s = ioPathSettings();
  }
  s.elfPath = absolutePathOrSelf(path);
  // An empty path keeps the folder from the previous configuration.
  if (!s.elfPath.empty()) s.elfDirectory = parentOf(s.elfPath);

  if (!s.elfDirectory.empty()) {
    s.hostRoot = s.cdRoot = s.elfDirectory;
    const std::string parent = parentOf(s.elfDirectory);
    // The parent of "/" is "/" itself, so the comparison stops the search at the filesystem root.
    const bool hasParent = !parent.empty() && parent != s.elfDirectory;

    // Order of choice: the variable, taken without checking that it exists, then an existing "mc0"
    // beside the title folder, then "mc0" inside it.
    const std::string mc0Env = platform::envText("VELQUOR_MC0_DIR");
    if (!mc0Env.empty())
      s.mc0Root = mc0Env;
    else if (hasParent && platform::isDirectory(joinPath(parent, "mc0")))
      s.mc0Root = joinPath(parent, "mc0");
    else
      s.mc0Root = joinPath(s.elfDirectory, "mc0");

    // Drops the image found by an earlier call, which would otherwise suppress the search below.
    s.cdImage.clear();
    const std::string isoEnv = platform::envText("VELQUOR_ISO_PATH");
    if (!isoEnv.empty()) {
      if (platform::isRegularFile(isoEnv))
        s.cdImage = isoEnv;
      else
        RUNTIME_LOG("[io] Ignoring disc image '%s': not an existing file; searching next to the executable\n",
                    isoEnv.c_str());
    }
    if (s.cdImage.empty()) {
      // For "/g/title" the candidates are "/g/title/title.iso", then "/g/title.iso".
      const std::string name = lastComponent(s.elfDirectory);
      if (!name.empty()) {
        const std::string inside = joinPath(s.elfDirectory, name + ".iso");
        if (platform::isRegularFile(inside))
          s.cdImage = inside;
        else if (hasParent && platform::isRegularFile(joinPath(parent, name + ".iso")))
          s.cdImage = joinPath(parent, name + ".iso");
      }
    }
    if (platform::envFlag("VELQUOR_PROFILE") || platform::envFlag("VELQUOR_VERBOSE_LOGS")) {
      // The record still holds the raw paths here; converting them shows the form that will be
      // stored.
      RUNTIME_LOG("[io] Configured MC0 root: %s\n", absolutePathOrSelf(s.mc0Root).c_str());
      if (!s.cdImage.empty()) RUNTIME_LOG("[io] Configured CD image: %s\n", absolutePathOrSelf(s.cdImage).c_str());
    }
  }
  setIoPathSettings(std::move(s));
}

std::string settingsDirectory() {
  // The per-user configuration folder stands in for LOCALAPPDATA.
  std::string dir = platform::userConfigDir();
  return dir.empty() ? std::string(".") : dir;
}
