// Fuzzes the cdvd service's walk of an image's directory records: the input
// is the image (its first bytes also pick a path). No walk may read outside
// what the image delivered (the sanitizer watches), and a found name fits
// the length byte it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/iopcdvd/iop_cdvd.h"

namespace {

// The input as the only host file; reads past its end deliver short.
struct ImageHost final : storage::IopCdvdHost {
  const uint8_t* data;
  size_t size;
  ImageHost(const uint8_t* d, size_t n) : data(d), size(n) {}
  std::string configuredPath(int32_t kind) override { return kind == 2 ? "image" : ""; }
  uint64_t openHostFile(std::string_view) override { return 1; }
  bool readHostFile(uint64_t, int64_t offset, void* dst, uint64_t length, uint64_t& got) override {
    got = 0;
    if (offset < 0 || static_cast<uint64_t>(offset) >= size) return true;
    got = std::min<uint64_t>(length, size - static_cast<uint64_t>(offset));
    std::memcpy(dst, data + offset, got);
    return true;
  }
  void closeHostFile(uint64_t) override {}
  void log(uint32_t, std::string_view) override {}
  std::optional<std::string> cdRelativePath(std::string_view) override { return std::nullopt; }
};

struct NoMemory final : storage::IopCdvdMemory, storage::IopCdvdThreads {
  uint8_t read8(uint32_t) override { return 0; }
  uint32_t read32(uint32_t) override { return 0; }
  void write32(uint32_t, uint32_t) override {}
  bool writeBlock(uint32_t, const void*, uint32_t) override { return false; }
  std::string readCString(uint32_t, uint32_t) override { return ""; }
  int32_t createEventFlag(uint32_t, uint32_t, uint32_t) override { return 1; }
  bool setEventFlag(int32_t, uint32_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageHost host(data, size);
  NoMemory memory;
  storage::IopCdvd cdvd(host, memory, memory);
  // A path of up to 24 bytes from the input's start (the system area the
  // volume descriptor never uses), then a few fixed ones.
  std::string fromInput(reinterpret_cast<const char*>(data), std::min<size_t>(size, 24));
  fromInput.resize(std::strlen(fromInput.c_str()));
  for (const std::string& path : {fromInput, std::string("SYSTEM.CNF"), std::string("cdrom0:\\A\\B\\C.BIN;1"),
                                  std::string("/A/./B//C"), std::string("")}) {
    const std::optional<storage::IopCdFound> found = cdvd.findInImage("image", path);
    if (found && found->name.size() > 255) __builtin_trap();  // a name longer than its length byte allows
  }
  return 0;
}
