// The cdvdman library of the emulated IOP: the exports IRX modules call,
// completion callbacks and the cdvd event flag, sector reads and file
// search of the disc image, or of a virtual ISO 9660 disc made from the
// disc folder when no image is configured or it does not open; the two are
// never mixed. No drive model: every call completes at once. The IOP side
// reaches it through the three ports below (its host, memory and thread
// manager), which it implements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

class IopCdvdHost {
 public:
  virtual ~IopCdvdHost() = default;
  // kind 1 the disc folder, 2 the disc image, 4 card 0's folder, any other
  // the boot ELF's folder; empty when not set.
  virtual std::string configuredPath(int32_t kind) = 0;
  // Read-only; 0 on failure, never 0 for an open file.
  virtual uint64_t openHostFile(std::string_view hostPath) = 0;
  virtual bool readHostFile(uint64_t handle, int64_t offset, void* destination, uint64_t length,
                            uint64_t& bytesRead) = 0;
  virtual void closeHostFile(uint64_t handle) = 0;
  virtual void log(uint32_t level, std::string_view text) = 0;
  // The disc-relative part of a CD device path ("cdrom0:", "cdrom:" or no
  // device), through the IOP's one device-path parser; none for another device.
  virtual std::optional<std::string> cdRelativePath(std::string_view path) = 0;
};

class IopCdvdMemory {
 public:
  virtual ~IopCdvdMemory() = default;
  virtual uint8_t read8(uint32_t address) = 0;
  virtual uint32_t read32(uint32_t address) = 0;
  // As a guest store: the bytes become defined, compiled code is dropped.
  virtual void write32(uint32_t address, uint32_t value) = 0;
  virtual bool writeBlock(uint32_t address, const void* source, uint32_t length) = 0;
  virtual std::string readCString(uint32_t address, uint32_t maxLength) = 0;
};

class IopCdvdThreads {
 public:
  virtual ~IopCdvdThreads() = default;
  virtual int32_t createEventFlag(uint32_t attributes, uint32_t option, uint32_t bits) = 0;
  virtual bool setEventFlag(int32_t id, uint32_t bits) = 0;
};

// The registers an export reads.
struct IopCdvdArgs {
  uint32_t a0 = 0, a1 = 0, a2 = 0, gp = 0;
};

struct IopCdvdPendingCallback {
  uint32_t function = 0, gp = 0, reason = 0;
  bool pending = false;
};

// One file or folder of the virtual disc; entry 0 is the root.
struct VirtualDiscEntry {
  std::string hostPath;
  std::string discName;  // empty for the root
  uint64_t parent = 0;
  bool isDirectory = false;
  uint32_t lsn = 0, size = 0, sectors = 0;
  uint64_t hostHandle = 0;
  std::vector<uint64_t> children;  // in disc-name order
};

// A file found by path: extent, name key and folder flag.
struct IopCdFound {
  uint32_t lsn = 0, size = 0;
  std::string name;
  bool isDirectory = false;
};

constexpr uint32_t kCdvdReadFailed = 0x30;
constexpr uint32_t kCdvdFlagBits = 0x29;
constexpr uint32_t kCdvdReasonRead = 1;
constexpr uint32_t kCdvdReasonSeek = 4;

class IopCdvd {
 public:
  static std::unique_ptr<IopCdvd> make(IopCdvdHost& host, IopCdvdMemory& memory, IopCdvdThreads& threads);
  IopCdvd(IopCdvdHost& host, IopCdvdMemory& memory, IopCdvdThreads& threads)
      : host_(host), memory_(memory), threads_(threads) {}
  ~IopCdvd() { closeHostHandles(); }
  IopCdvd(const IopCdvd&) = delete;
  IopCdvd& operator=(const IopCdvd&) = delete;

  // v0 of a served export; none when the export is not served.
  std::optional<uint32_t> handleImport(uint16_t exportNumber, const IopCdvdArgs& args);
  // The callback a served call made pending; taking it clears the flag.
  IopCdvdPendingCallback takePendingCallback();

  void reset();
  void saveState(std::vector<uint8_t>& out) const;
  bool loadState(const uint8_t* data, size_t size, size_t& position);

  // Sector reads into IOP memory; sets the error code.
  bool readSectors(uint32_t lsn, uint32_t count, uint32_t destination);
  bool searchFile(uint32_t recordAddress, uint32_t pathAddress);
  std::optional<IopCdFound> findInImage(const std::string& imagePath, std::string_view path);

  // The virtual disc, built once per reset or state load.
  bool buildVirtualIsoDisc();
  bool readVirtualSector(uint32_t lsn, uint8_t* sector);
  const VirtualDiscEntry* findVirtualEntry(std::string_view path);
  const std::vector<VirtualDiscEntry>& virtualEntries() const { return entries_; }
  uint32_t virtualTotalSectors() const { return totalSectors_; }

  uint32_t errorCode() const { return status_.errorCode; }
  uint64_t imageHandle() const { return imageHandle_; }

 private:
  struct Status {
    uint32_t mediaMode = 0, seekTarget = 0, errorCode = 0, lastSubCode = 0, readBack = 0, eventFlag = 0;
  };
  uint32_t multiFunction(int32_t subCode, uint32_t p);
  void completed(uint32_t reason);
  void closeHostHandles();
  void forgetVirtualDisc();
  bool openImage(const std::string& imagePath);
  // True when the image is configured and opens; it then serves every read and search.
  bool imageIsTheDisc(const std::string& imagePath);
  bool readImage(int64_t offset, void* destination, uint64_t length);
  void scanFolder(uint64_t parent, const std::string& folder, const std::vector<std::filesystem::path>& cardRoots);
  void layOutVirtualDisc();
  void writeVirtualDirectories();
  void reportReadFailure(uint32_t lsn, uint32_t count, uint32_t destination, const std::string& image, int read);

  IopCdvdHost& host_;
  IopCdvdMemory& memory_;
  IopCdvdThreads& threads_;
  uint32_t callbackFunction_ = 0, callbackGp_ = 0;
  IopCdvdPendingCallback pending_;
  bool ready_ = false;
  Status status_;
  uint64_t imageHandle_ = 0;
  bool attempted_ = false, built_ = false;
  uint32_t totalSectors_ = 0;
  std::vector<VirtualDiscEntry> entries_;
  std::map<uint32_t, std::vector<uint8_t>> sectors_;
};

// The comparison key of a disc or path name: a trailing ";digits" removed,
// letters upper-cased.
std::string normalizeDiscName(std::string_view name);
// Disc name of a host file or folder: last component, bytes of 0x80 and up
// as '_', upper case, at most 200 bytes; files get ";1" unless they hold ';'.
std::string makeDiscName(std::string_view hostPath, bool isDirectory);
// ISO 9660 both-byte-order u32: little-endian, then big-endian.
void storeBothEndian32(uint8_t* at, uint32_t value);

}  // namespace storage
