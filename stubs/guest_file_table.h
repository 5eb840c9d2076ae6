// The guest's open files: descriptors from 3 over host files and in-memory
// ROM files, the path mapping of every guest device, and the "VFS0"
// save-state payload. The disc and the ROM are read-only; card files keep
// the card store's rules: its hidden entries stay hidden, and a card file
// opened for writing is written through the store's temporary, which
// replaces it (after its backup) only at a successful close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/boot/guest_paths.h"
#include "stubs/rom0.h"

namespace storage {
class MemoryCardStore;
}

namespace ps2_stubs {

class IPS2OpenFile {
 public:
  virtual ~IPS2OpenFile() = default;
  virtual s64 read(void* buffer, u64 length) = 0;
  virtual s64 write(const void* buffer, u64 length) = 0;
  virtual s64 seek(s64 offset, int whence) = 0;
  virtual s64 tell() = 0;
  // Finishes the file before it is dropped: 0, or -1 when what was written
  // could not be kept.
  virtual s32 close() { return 0; }
};

class HostOpenFile final : public IPS2OpenFile {
 public:
  explicit HostOpenFile(std::FILE* stream) : stream_(stream) {}
  ~HostOpenFile() override;
  s64 read(void* buffer, u64 length) override;
  s64 write(const void* buffer, u64 length) override;
  s64 seek(s64 offset, int whence) override;
  s64 tell() override;

 private:
  std::FILE* stream_;
};

class MemoryOpenFile final : public IPS2OpenFile {
 public:
  explicit MemoryOpenFile(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}
  s64 read(void* buffer, u64 length) override;
  s64 write(const void*, u64) override { return -1; }
  s64 seek(s64 offset, int whence) override;
  s64 tell() override { return static_cast<s64>(position_); }

 private:
  std::vector<u8> bytes_;
  u64 position_ = 0;
};

// Guest open flags.
constexpr u32 FIO_READ = 0x0001;
constexpr u32 FIO_WRITE = 0x0002;
constexpr u32 FIO_APPEND = 0x0100;
constexpr u32 FIO_CREATE = 0x0200;
constexpr u32 FIO_TRUNCATE = 0x0400;
constexpr u32 FIO_EXCLUSIVE = 0x0800;

struct GuestFileEntry {
  std::unique_ptr<IPS2OpenFile> file;
  std::string device;
  std::string guestPath;
  u32 flags = 0;
};

struct OpenFileInfo {
  s32 descriptor;
  std::string device;
  std::string guestPath;
};

// Host open mode for guest flags; empty when the flags open nothing.
const char* hostOpenMode(u32 flags);

class GuestFileTable {
 public:
  // `cards` is the card store over the same card folder as the roots' card root.
  s32 open(std::string_view guestPath, u32 flags, const GuestPathRoots& roots, const Rom0Store& rom0,
           storage::MemoryCardStore& cards);
  // -1 for an unknown descriptor and for a card write that could not be kept.
  s32 close(s32 descriptor);
  s64 read(s32 descriptor, void* buffer, u64 length);
  s64 write(s32 descriptor, const void* buffer, u64 length);
  // A target past `limit` moves nothing: the file stays where it was and the answer is that
  // target, so the caller can tell a refused seek from a failed one (-1).
  s64 seek(s32 descriptor, s64 offset, int whence, s64 limit = INT64_MAX);
  std::vector<OpenFileInfo> listOpenFiles();
  bool hasOpenWriter();
  void saveState(std::vector<u8>& out);
  // Creates and truncates nothing: a saved file that is gone fails the load,
  // as does a saved writer on a read-only device.
  bool loadState(const u8* data, u64 size, u64& offset, const GuestPathRoots& roots, const Rom0Store& rom0,
                 storage::MemoryCardStore& cards);

 private:
  bool cardFileBeingWritten(const std::filesystem::path& cardFile);
  std::mutex lock_;
  std::unordered_map<s32, GuestFileEntry> entries_;
  s32 nextDescriptor_ = 3;
};

}  // namespace ps2_stubs
