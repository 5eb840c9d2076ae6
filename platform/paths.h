// Per-user folders and the program's own location.
#pragma once

#include <string>

namespace platform {

// $XDG_CONFIG_HOME/velquor-halvren (default ~/.config/velquor-halvren):
// settings and other persistent per-user files. Not created here.
std::string userConfigDir();
// $XDG_CACHE_HOME/velquor-halvren (default ~/.cache/velquor-halvren):
// rebuildable caches such as the pipeline cache.
std::string userCacheDir();
// Absolute path of the running executable (empty when unknown).
std::string executablePath();

}  // namespace platform
