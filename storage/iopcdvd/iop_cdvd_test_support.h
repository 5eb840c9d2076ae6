// Fakes of the three IOP ports of the cdvd service: host files opened for
// real, 2 MiB of IOP RAM, an event-flag recorder. Device paths go through
// the IOP's own parser.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "iop/iop_device_path.h"
#include "storage/iopcdvd/iop_cdvd.h"

namespace storage::testing {

// Handles are map keys rather than descriptors, so tests can predict them and a stale one is
// simply not found.
struct FakeCdvdHost : IopCdvdHost {
  std::string folder, image, cardFolder, elfFolder;
  std::vector<std::string> logs;
  std::map<uint64_t, int> open;
  // Starts above 0, which means failure, and only counts up, so no handle is used twice.
  uint64_t nextHandle = 7;
  // Counts attempts, failed ones included.
  int opens = 0;

  std::string configuredPath(int32_t kind) override {
    switch (kind) {
      case 1: return folder;
      case 2: return image;
      case 4: return cardFolder;
      default: return elfFolder;
    }
  }
  uint64_t openHostFile(std::string_view path) override {
    ++opens;
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    open[nextHandle] = fd;
    return nextHandle++;
  }
  bool readHostFile(uint64_t handle, int64_t offset, void* dst, uint64_t length, uint64_t& got) override {
    got = 0;
    auto it = open.find(handle);
    if (it == open.end()) return false;
    // pread may deliver less than asked, so it is repeated until the request is full. End of file
    // or an error stops the loop, and the call still returns true with a short count.
    while (got < length) {
      const ssize_t n = ::pread(it->second, static_cast<uint8_t*>(dst) + got, length - got, offset + got);
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
    return true;
  }
  void closeHostFile(uint64_t handle) override {
    if (auto it = open.find(handle); it != open.end()) {
      ::close(it->second);
      open.erase(it);
    }
  }
  void log(uint32_t level, std::string_view text) override { logs.push_back(std::to_string(level) + " " + std::string(text)); }
  std::optional<std::string> cdRelativePath(std::string_view path) override {
    const halx::iop::IopDevicePath p = halx::iop::parseIopDevicePath(path);
    if (p.kind != halx::iop::kIopDeviceCdrom) return std::nullopt;
    return p.relativePath;
  }
  // Closes whatever the service left open.
  ~FakeCdvdHost() override {
    for (auto& [h, fd] : open) ::close(fd);
  }
};

struct FakeIopRam : IopCdvdMemory {
  static constexpr uint32_t kSize = 0x200000;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0xEE);
  // The mask wraps addresses into RAM, so 0x80000800 reads the byte at 0x800.
  uint8_t read8(uint32_t a) override { return bytes[a & (kSize - 1)]; }
  uint32_t read32(uint32_t a) override {
    uint32_t v;
    // Masking with 0x1FFFFC also clears the two low bits, so a word access is aligned and stays
    // inside the vector.
    std::memcpy(&v, &bytes[a & (kSize - 4)], 4);
    return v;
  }
  void write32(uint32_t a, uint32_t v) override { std::memcpy(&bytes[a & (kSize - 4)], &v, 4); }
  // Unlike the word accesses this does not wrap: 0x801FF000 is refused, so callers have to pass a
  // physical address. The sum is 64-bit so that it cannot overflow past the check.
  bool writeBlock(uint32_t a, const void* src, uint32_t n) override {
    if (uint64_t{a} + n > kSize) return false;
    std::memcpy(&bytes[a], src, n);
    return true;
  }
  std::string readCString(uint32_t a, uint32_t max) override {
    std::string s;
    while (a < kSize && s.size() < max && bytes[a]) s.push_back(static_cast<char>(bytes[a++]));
    return s;
  }
  // Stores the terminating zero too, so size() + 1 bytes must fit at the address.
  void put(uint32_t a, const std::string& s) { std::memcpy(&bytes[a], s.c_str(), s.size() + 1); }
  std::string text(uint32_t a, size_t n) const { return {reinterpret_cast<const char*>(&bytes[a]), n}; }
};

struct FakeEventFlags : IopCdvdThreads {
  std::map<int32_t, uint32_t> flags;
  std::vector<std::string> calls;
  int32_t createEventFlag(uint32_t attributes, uint32_t option, uint32_t bits) override {
    // The first id is 3, and ids stay distinct because each creation adds one map entry.
    const int32_t id = static_cast<int32_t>(flags.size()) + 3;
    flags[id] = bits;
    calls.push_back("create " + std::to_string(attributes) + " " + std::to_string(option));
    return id;
  }
  bool setEventFlag(int32_t id, uint32_t bits) override {
    flags[id] |= bits;
    calls.push_back("set " + std::to_string(id) + " " + std::to_string(bits));
    return true;
  }
};

struct CdvdRig {
  FakeCdvdHost host;
  FakeIopRam ram;
  FakeEventFlags events;
  // Declared last because it refers to the other three. It is also destroyed first, so its
  // destructor can still close files through host.
  IopCdvd cdvd{host, ram, events};
};

}  // namespace storage::testing
