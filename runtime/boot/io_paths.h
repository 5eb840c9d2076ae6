// Host folders the disc, memory-card and module code use, derived from the
// boot executable's location and the VELQUOR_MC0_DIR / VELQUOR_ISO_PATH
// variables. One process-wide record; the last configuration holds for the
// whole run.
#pragma once

#include <string>

struct IoPathSettings {
  std::string elfPath;       // absolute path of the boot executable
  std::string elfDirectory;  // its folder
  std::string hostRoot;      // host files of the title
  std::string cdRoot;        // the disc's files, loose
  std::string mc0Root;       // memory card 0
  std::string cdImage;       // ISO 9660 image, or empty
};

// The process-wide record (created on first use with the defaults: the
// current folder for the roots, "<cwd>/mc0" for the card).
IoPathSettings& ioPathSettings();

// Completes the six paths (absolute forms, empty roots filled from
// elfDirectory) and stores them in the process-wide record.
void setIoPathSettings(IoPathSettings paths);

// Derives the record from the boot executable's path. A VELQUOR_ISO_PATH
// that is missing or not a regular file is ignored with one "[io] " warning
// and the search next to the executable still runs.
void configureIoPaths(const std::string& elfPath);

// Absolute form of a path; the path unchanged when that fails; empty stays empty.
std::string absolutePathOrSelf(const std::string& path);

// Per-user folder: base of "screenshots" and the default save-state folder.
std::string settingsDirectory();
