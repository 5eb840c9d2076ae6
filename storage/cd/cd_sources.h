// The EE-side disc: every guest LBN is served from a registered loose host
// file under the CD root or from the configured ISO image. The registry gives
// each loose file the LBN range the image gives it, else a pseudo range from
// 0x100000 or the image's end, whichever is higher, upward, and keeps that
// range for the life of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/cd/cd_paths.h"
#include "platform/env_flags.h"
#include "storage/cd/iso_index.h"

namespace storage {

namespace fs = std::filesystem;

// The disc paths this module reads; filled from the runtime's I/O paths.
struct CdPathSettings {
  fs::path cdRoot;   // "CD root"
  fs::path elfDir;   // "ELF dir"
  fs::path cdImage;  // "CD image"
  // The memory-card folders; often inside the CD root, never part of the disc.
  std::vector<fs::path> cardRoots;
  bool operator==(const CdPathSettings&) const = default;
};

struct RegisteredCdFile {
  fs::path hostPath;
  uint32_t size = 0;  // 0xFFFFFFFF when the host file is 4 GiB or more
  uint32_t lbn = 0;
  uint32_t sectors = 1;
  bool contains(uint32_t l) const { return l >= lbn && uint64_t{l} < uint64_t{lbn} + sectors; }
};

// Stream geometry and clock of the sceCd stream calls.
struct CdStreamState {
  bool initialized = false;
  bool streaming = false;
  bool paused = false;
  uint32_t bufferSectors = 64;
  uint32_t bankCount = 4;
  uint32_t sectorsPerBank = 16;
  uint32_t sectorsPerSecond = 2700;
  uint64_t producedSectors = 0;
  uint64_t consumedSectors = 0;
  uint64_t clockRemainder = 0;
  uint64_t lastClockTick = 0;

  // The fields in block order, for the state writer and reader alike.
  template <class Io, class Self>
  static void fields(Io& io, Self& s) {
    io.strictFlag(s.initialized);
    io.strictFlag(s.streaming);
    io.strictFlag(s.paused);
    io.field(s.bufferSectors);
    io.field(s.bankCount);
    io.field(s.sectorsPerBank);
    io.field(s.sectorsPerSecond);
    io.field(s.producedSectors);
    io.field(s.consumedSectors);
    io.field(s.clockRemainder);
    io.field(s.lastClockTick);
  }
};

// The movie feed's position in the .PSS file it feeds; not saved.
struct MovieRefillState {
  bool active = false;  // more of the file remains to be fed
  uint32_t baseLbn = 0;
  uint64_t nextOffset = 0;
  uint64_t size = 0;
  uint32_t feedCount = 0;
};

// State of the sceCd module. One process-wide instance (cdModuleState()),
// changed by the guest thread only. The debugger copies it from the main
// thread: `guard` is held wherever the paths, the registry, the indexes or
// the image-size cache change, and by the copy.
struct CdModuleState {
  static constexpr uint32_t kFirstPseudoLbn = 0x100000;
  static constexpr uint32_t kMaxUnresolvedLogs = 32;

  CdPathSettings paths;
  mutable std::recursive_mutex guard;

  bool initialized = false;
  int32_t lastError = 0;
  uint32_t mode = 0;
  uint32_t streamingLbn = 0;
  uint32_t endLbn = 0xFFFFFFFF;
  uint32_t nextPseudoLbn = kFirstPseudoLbn;
  std::unordered_map<std::string, RegisteredCdFile> registeredFiles;
  CdStreamState stream;
  MovieRefillState movieRefill;

  bool imageValid = false;
  uint64_t imageSize = 0;
  fs::path imageSizePath;

  CdIsoIndex isoIndex;
  LooseFileIndex looseFiles;
  uint32_t unresolvedLbnLogs = 0;
  // Log caps of the entries.
  uint32_t unresolvedReadLogs = 0;
  uint32_t emptyPathLogs = 0;
  uint32_t emptyNormalisedLogs = 0;
  std::string lastFailedSearchPath;
  uint32_t failedSearchRepeats = 0;
  uint32_t streamReadLogs = 0;
  // Stream and movie-feed lines; tests switch them on.
  bool verboseLogs = platform::verboseLogsEnabled();

  fs::path cdRootFolder() const;
  // Installs new path settings; unchanged ones cost no lock.
  void setPaths(const CdPathSettings& settings);
  bool resolveCdFile(std::string_view guestPath, RegisteredCdFile& out);
  bool readCdSectors(uint32_t lbn, uint32_t count, uint8_t* dst, uint64_t length);
  bool readHostFileAt(const fs::path& path, uint64_t offset, uint8_t* dst, uint64_t length);
  bool cdImageSectorCount(uint64_t& out);
  bool isKnownCdLbn(uint32_t lbn);

  // Installs a registry restored from a save state. Every host path must lie
  // below the current CD root on the disc's side and every range must be
  // non-empty; a range inside the image must be the image's extent of that
  // file, and pseudo ranges must not overlap each other or the next one given
  // out. Else nothing changes and false is returned. Drops the image-size cache.
  bool restoreRegisteredFiles(std::unordered_map<std::string, RegisteredCdFile> files, uint32_t nextPseudo);

 private:
  bool findHostFile(const fs::path& root, const fs::path& rel, fs::path& out);
  // Whole sectors of the image; 0 without a sized image.
  uint64_t imageSectorsOrZero();
  bool rangesFitTheDisc(const std::unordered_map<std::string, RegisteredCdFile>& files, uint32_t nextPseudo);
};

CdModuleState& cdModuleState();

// The RDRAM offset of a guest buffer in main memory, through its cached,
// uncached and uncached-accelerated views and the kernel segments; none for
// any other memory (the scratchpad) or an address past main memory. Disc
// reads land in main memory only: folding another address into RDRAM would
// report bytes delivered where the title never looks.
std::optional<uint32_t> cdMainMemoryOffset(uint32_t address);
constexpr uint32_t kCdMainMemoryBytes = 0x2000000;

}  // namespace storage
