// Test helpers: a fake IopHost over a temporary folder that records log lines,
// an R3000A encoder for hand-written programs, and a small IRX image writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "iop/emu/iop_memory.h"
#include "iop/iop_host.h"

namespace halx::iop::test {

class FakeIopHost : public IopHost {
 public:
  FakeIopHost();
  ~FakeIopHost() override;

  const std::filesystem::path& root() const { return root_; }
  void writeFile(const std::string& name, const std::vector<uint8_t>& bytes);
  // Lines as "level text"; cleared by takeLog.
  std::vector<std::string> takeLog();
  bool logContains(const std::string& text) const;
  size_t openFiles() const { return files_.size(); }
  std::vector<uint8_t> ee = std::vector<uint8_t>(0x100000);

  bool readEeMemory(uint32_t address, void* destination, uint64_t length) override;
  bool writeEeMemory(uint32_t address, const void* source, uint64_t length) override;
  bool zeroEeMemory(uint32_t address, uint64_t length) override;
  bool translateEeAddress(uint32_t address, uint32_t& rdramOffset) override;
  bool readIopMemory(uint32_t, void*, uint64_t) override { return false; }
  bool writeIopMemory(uint32_t, const void*, uint64_t) override { return false; }
  bool clearIopMemory(uint32_t, uint64_t) override { return false; }
  bool translateIopAddress(uint32_t, uint32_t& physical) override { return (physical = 0), false; }
  uint32_t allocRpcReplyBuffer(int32_t) override { return 0; }
  uint32_t allocEeMemory(uint32_t, uint32_t) override { return 0; }
  void freeEeMemory(uint32_t) override {}
  void notifyRpc(uint32_t, uint32_t, EeSpan, EeSpan) override {}
  std::string configuredPath(int32_t) override { return root_.string(); }
  // "host0:NAME" maps to the folder; anything else has no mapping.
  std::string resolveGuestPath(std::string_view guestPath) override;
  uint64_t openHostFile(std::string_view hostPath) override;
  bool hostFileSize(uint64_t handle, uint64_t& size) override;
  bool readHostFile(uint64_t handle, int64_t offset, void* destination, uint64_t length,
                    uint64_t& bytesRead) override;
  void closeHostFile(uint64_t handle) override;
  int32_t memoryCardOp(const MemoryCardOpRequest&) override { return -1; }
  bool hasGuestFunction(uint32_t) override { return false; }
  bool queryUnsupported(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t* r) override {
    if (r) *r = 0;
    return false;
  }
  bool deliverSifCommand(uint32_t id, const void* packet, uint64_t size) override {
    const auto* p = static_cast<const uint8_t*>(packet);
    sifCommands.push_back({id, std::vector<uint8_t>(p, p + size)});
    return true;
  }
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sifCommands;
  void log(uint32_t level, std::string_view text) override;

 private:
  std::filesystem::path root_;
  std::map<uint64_t, std::FILE*> files_;
  uint64_t nextHandle_ = 1;
  std::vector<std::string> log_;
};

// R3000A encodings.
namespace enc {
constexpr uint32_t r(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr uint32_t i(uint32_t op, uint32_t rt, uint32_t rs, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t j(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t nop() { return 0; }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r(33, rd, rs, rt); }
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return r(32, rd, rs, rt); }
constexpr uint32_t div(uint32_t rs, uint32_t rt) { return r(26, 0, rs, rt); }
constexpr uint32_t divu(uint32_t rs, uint32_t rt) { return r(27, 0, rs, rt); }
constexpr uint32_t jr(uint32_t rs) { return r(8, 0, rs, 0); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return r(9, rd, rs, 0); }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return i(9, rt, rs, imm); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return i(15, rt, 0, imm); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i(13, rt, rs, imm); }
constexpr uint32_t lw(uint32_t rt, uint32_t rs, uint32_t off) { return i(35, rt, rs, off); }
constexpr uint32_t lh(uint32_t rt, uint32_t rs, uint32_t off) { return i(33, rt, rs, off); }
constexpr uint32_t lwl(uint32_t rt, uint32_t rs, uint32_t off) { return i(34, rt, rs, off); }
constexpr uint32_t lwr(uint32_t rt, uint32_t rs, uint32_t off) { return i(38, rt, rs, off); }
constexpr uint32_t sw(uint32_t rt, uint32_t rs, uint32_t off) { return i(43, rt, rs, off); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) { return i(4, rt, rs, static_cast<uint32_t>(words)); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t words) { return i(5, rt, rs, static_cast<uint32_t>(words)); }
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) { return (16u << 26) | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t rfe() { return 0x42000010; }
// An import stub: jr ra; addiu zero, zero, n.
constexpr uint32_t stubWord(uint32_t n) { return 0x24000000 | n; }
}  // namespace enc

// A relocatable IRX image (e_type 0xFF80) with one allocated section holding
// the code and optional relocations against it.
struct IrxRelocation {
  uint32_t offset;
  uint32_t type;
  uint32_t symbol = 0;  // index into the symbol table (1 = the code section)
};
struct IrxImageSpec {
  std::vector<uint32_t> code;
  uint32_t extent = 0;  // section size in bytes; the code's size when smaller
  uint32_t entry = 0;   // entry offset inside the section
  std::vector<IrxRelocation> relocations;
  uint16_t type = 0xFF80;
  bool segment = false;         // also give the code a PT_LOAD header at segmentAddress
  uint32_t segmentAddress = 0;
};
std::vector<uint8_t> buildIrx(const IrxImageSpec& spec);

// An import descriptor at `at` with one stub per export number, closed by a
// zero pair; returns the first stub's address.
uint32_t writeImportDescriptor(IopMemory& memory, uint32_t at, const char* name, uint16_t version,
                               const std::vector<uint16_t>& exports);

}  // namespace halx::iop::test
