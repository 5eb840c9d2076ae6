// Memory cards as host folders, one per port. A card file opened for writing
// is written into a hidden ".ps2tmp" temporary beside it; at close the
// temporary is made durable and renamed over the card file after the old
// content was copied into the card root's ".backups" folder (newest five
// kept). The card file therefore always holds a whole old or a whole new
// content, also across a crash.
//
// Guest card paths never reach outside the card root, nor into the hidden
// entries (".backups", "*.ps2tmp"): every guest path goes through
// resolveGuestCardPath, renames through resolveRenameTarget, and host paths
// restored from a save state must lie inside the root.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace storage {

namespace fs = std::filesystem;

namespace mc {
constexpr int32_t kOk = 0;
constexpr int32_t kNotFormatted = -2;
constexpr int32_t kNoEntry = -4;
constexpr int32_t kRefused = -5;
constexpr int32_t kNotEmpty = -6;
constexpr int32_t kTooManyOpen = -7;

constexpr int32_t kAccessMask = 3;
constexpr int32_t kOpenRead = 1;
constexpr int32_t kOpenWrite = 2;
constexpr int32_t kOpenAppend = 0x100;
constexpr int32_t kOpenCreate = 0x200;
constexpr int32_t kOpenTruncate = 0x400;
}  // namespace mc

// The card folders this store reads; filled from the runtime's I/O paths.
struct McPathSettings {
  fs::path mcRoot;  // "MC root" (port 0)
  fs::path elfDir;  // "ELF dir"
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using CardStream = std::unique_ptr<std::FILE, FileCloser>;

struct CardPortState {
  std::string currentDir = "/";
  bool formatted = true;
};

struct OpenCardFile {
  CardStream file;  // the temporary when writesThroughTemp
  int32_t port = 0;
  int32_t flags = 0;
  fs::path hostPath;
  fs::path tempPath;
  bool writesThroughTemp = false;
  // At close the temporary replaces the card file. Opening without truncate
  // leaves it clear; every write through the file must set it.
  bool dirty = false;
  // errno of the first write or flush that failed; the temporary is then
  // torn and must never replace the card file. Outlives the stream's own
  // error flag, which each call clears.
  int writeError = 0;
};

struct MemoryCardStatus {
  struct Port {
    int32_t port = 0;
    std::string currentDir;
    bool formatted = true;
    fs::path hostRoot;
  };
  struct File {
    int32_t fd = 0;
    int32_t port = 0;
    fs::path hostPath;
  };
  int32_t nextFd = 1;
  int32_t lastCmd = 0;
  int32_t lastResult = 0;
  int32_t cvCursor = 0;
  Port ports[2];
  std::vector<File> openFiles;  // by descriptor, ascending
};

bool isHiddenCardName(std::string_view name);
bool hasHiddenCardComponent(const fs::path& rel);
std::vector<std::string> splitCardPath(std::string_view text);
std::string joinCardPath(const std::vector<std::string>& parts);
// C-library mode text ("rb", "r+b", "wb", "w+b", "ab", "a+b").
CardStream openCardHostFile(const fs::path& path, const char* mode);
// rename(2) over an existing target, then the folder is synced so the move
// survives a crash.
bool moveFileReplacing(const fs::path& from, const fs::path& to);
// Keeps the first failed write or flush of `f` (errno, else EIO): its
// temporary is torn and never replaces the card file. The stream's error
// flag is cleared so the next call starts clean.
void recordFailedWrite(OpenCardFile& f);

// All members but memoryCardRoot expect `mutex` to be held by the caller;
// the four state/status services at the end take it themselves.
class MemoryCardStore {
 public:
  static constexpr size_t kMaxOpenFiles = 32;
  static constexpr size_t kBackupsKept = 5;

  std::mutex mutex;
  McPathSettings paths;

  CardPortState ports[2];
  int32_t nextFd = 1;
  int32_t lastCmd = 0;
  int32_t lastResult = 0;
  int32_t cvCursor = 0;
  bool pending = false;
  std::unordered_map<int32_t, OpenCardFile> openFiles;
  uint64_t lastBackupStamp = 0;

  fs::path memoryCardRoot(int32_t port) const;
  // Lenient normal form: ".." at the top is ignored.
  std::string normaliseCardPath(int32_t port, std::string_view text) const;
  fs::path cardHostPath(int32_t port, const std::string& cardPath) const;
  bool isInsideCardRoot(int32_t port, const fs::path& path) const;

  // The one entry for guest-supplied card paths: the card path and its host
  // path, or kNoEntry for a bad port and kRefused when the text climbs above
  // the root, names a drive or device, or passes through a hidden entry.
  int32_t resolveGuestCardPath(int32_t port, std::string_view text, std::string* cardPath,
                               fs::path* hostPath) const;

  // A temporary not yet used by any writer, in openFiles or held.
  fs::path makeTempPath(const fs::path& cardFile) const;
  // Writers kept outside openFiles (the file calls') hold their temporary
  // here from open until they finish, so no other writer is given it.
  void holdTemp(const fs::path& temp);
  void releaseTemp(const fs::path& temp);
  struct TempOpen {
    CardStream stream;
    fs::path tempPath;
    bool dirty = false;
  };
  std::optional<TempOpen> openThroughTemp(const fs::path& cardFile, int32_t flags);
  int32_t atomicReplace(OpenCardFile& file);
  void backupBeforeReplace(int32_t port, const fs::path& cardFile);
  std::optional<fs::path> resolveRenameTarget(int32_t port, const fs::path& source,
                                              std::string_view newName) const;
  int32_t renameCardEntry(int32_t port, const fs::path& from, const fs::path& to);
  void closeCardFilesOfPort(int32_t port);
  void closeAllCardFiles();

  // Save-state block and outside views; each takes the mutex.
  void mcSaveState(std::vector<uint8_t>& out);
  bool mcLoadState(const uint8_t* data, size_t size, size_t& pos);
  MemoryCardStatus getMemoryCardStatus();
  bool isMemoryCardWriteInProgress();

  // A fault of the host's card folder (the guest sees only its error code):
  // one "[MC]" line per folder and cause, however often the guest retries.
  void reportFolderFault(const fs::path& folder, const std::string& cause);

 private:
  // Drops the temporary of a failed write-open; a folder that refuses the
  // write (`error` is its errno) is reported.
  void reportUnwritable(const fs::path& cardFile, const fs::path& tempPath, int error);
  std::set<std::string> reportedFolderFaults_;
  std::set<fs::path> heldTemps_;
  std::optional<std::string> normaliseGuestCardPath(int32_t port, std::string_view text) const;
  bool isVisibleInsideRoot(int32_t port, const fs::path& path) const;
  std::string nextBackupStamp(uint64_t value) const;
};

MemoryCardStore& memoryCardStore();

}  // namespace storage
