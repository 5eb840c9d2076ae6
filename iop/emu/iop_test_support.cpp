/*
 * Gives tests a host backed by a temporary directory, a plain EE memory buffer and a list of log
 * lines, plus builders for small module images and import tables. A file stored with writeFile is
 * reached through a "host0:" path, which resolves into that directory; opening it yields a handle
 * for the size, read and close calls. The handle map owns the open files until they are closed or
 * the host is destroyed.
 */
#include "iop/emu/iop_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

namespace halx::iop::test {
namespace {

// Copies in host byte order, so the image is little-endian only on a little-endian machine. The
// buffer must already reach past the field, since nothing here grows it.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

}  // namespace

// mkdtemp rewrites the X's in place, so the pattern must be a writable array. Each host gets its
// own directory, and two hosts in one test share no files.
FakeIopHost::FakeIopHost() {
  char pattern[] = "/tmp/iop-emu-test-XXXXXX";
  root_ = mkdtemp(pattern);
}

// Files a test left open are closed first. The error_code overload keeps a failed removal from
// throwing out of the destructor.
FakeIopHost::~FakeIopHost() {
  for (auto& [handle, file] : files_) std::fclose(file);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void FakeIopHost::writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(root_ / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FakeIopHost::takeLog() { return std::exchange(log_, {}); }

bool FakeIopHost::logContains(const std::string& text) const {
  for (const std::string& line : log_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool FakeIopHost::readEeMemory(uint32_t address, void* destination, uint64_t length) {
  // Comparing the length with the space left cannot wrap, while address + length could. A null
  // destination passes only with length 0, and then memcpy is skipped.
  if (address > ee.size() || length > ee.size() - address || (!destination && length)) return false;
  if (length) std::memcpy(destination, ee.data() + address, length);
  return true;
}

bool FakeIopHost::writeEeMemory(uint32_t address, const void* source, uint64_t length) {
  if (address > ee.size() || length > ee.size() - address || (!source && length)) return false;
  if (length) std::memcpy(ee.data() + address, source, length);
  return true;
}

bool FakeIopHost::zeroEeMemory(uint32_t address, uint64_t length) {
  if (address > ee.size() || length > ee.size() - address) return false;
  std::memset(ee.data() + address, 0, length);
  return true;
}

bool FakeIopHost::translateEeAddress(uint32_t address, uint32_t& rdramOffset) {
  // Keeps the low 25 bits, so 0x20001000 and 0x1000 give the same offset.
  rdramOffset = address & 0x1FFFFFF;
  return true;
}

std::string FakeIopHost::resolveGuestPath(std::string_view guestPath) {
  constexpr std::string_view prefix = "host0:";
  // The empty path returned for any other device makes openHostFile answer 0.
  if (guestPath.substr(0, prefix.size()) != prefix) return {};
  return (root_ / std::string(guestPath.substr(prefix.size()))).string();
}

uint64_t FakeIopHost::openHostFile(std::string_view hostPath) {
  // fopen can succeed on a directory in read mode, so directories are refused beforehand.
  if (hostPath.empty() || std::filesystem::is_directory(std::string(hostPath))) return 0;
  std::FILE* f = std::fopen(std::string(hostPath).c_str(), "rb");
  if (!f) return 0;
  files_[nextHandle_] = f;
  return nextHandle_++;
}

bool FakeIopHost::hostFileSize(uint64_t handle, uint64_t& size) {
  size = 0;
  const auto it = files_.find(handle);
  if (it == files_.end()) return false;
  const long at = std::ftell(it->second);
  std::fseek(it->second, 0, SEEK_END);
  size = static_cast<uint64_t>(std::ftell(it->second));
  std::fseek(it->second, at, SEEK_SET);
  return true;
}

bool FakeIopHost::readHostFile(uint64_t handle, int64_t offset, void* destination, uint64_t length,
                               uint64_t& bytesRead) {
  bytesRead = 0;
  const auto it = files_.find(handle);
  // Reading at or past the end still returns true, with bytesRead 0; a short read is likewise told
  // only by the count.
  if (it == files_.end() || offset < 0 || std::fseek(it->second, offset, SEEK_SET) != 0) return false;
  bytesRead = std::fread(destination, 1, length, it->second);
  return true;
}

void FakeIopHost::closeHostFile(uint64_t handle) {
  const auto it = files_.find(handle);
  if (it == files_.end()) return;
  std::fclose(it->second);
  // Forgetting the handle keeps the destructor from closing the file twice.
  files_.erase(it);
}

void FakeIopHost::log(uint32_t level, std::string_view text) {
  log_.push_back(std::to_string(level) + " " + std::string(text));
}

// Layout: ELF header, the module-header program header (and a PT_LOAD one),
// the module header's 12 bytes, the code section, its REL entries, then the
// section headers (null, code, rel).
std::vector<uint8_t> buildIrx(const IrxImageSpec& spec) {
  const uint32_t codeBytes = static_cast<uint32_t>(spec.code.size() * 4);
  // An extent beyond the code leaves zero bytes after it, because the buffer starts zero-filled.
  const uint32_t extent = std::max(spec.extent, codeBytes);
  // 52 + 2 * 32 + 12 = 128. The offset holds without a segment too; the second program header then
  // stays zero.
  constexpr uint32_t kTextOffset = 128;  // after two program headers and the module header
  const uint32_t relOffset = kTextOffset + extent;
  const uint32_t relBytes = static_cast<uint32_t>(spec.relocations.size() * 8);
  // Rounds up to a multiple of 4: extent 9 and one relocation end at 145, so the section headers
  // start at 148.
  const uint32_t shOffset = (relOffset + relBytes + 3) & ~3u;
  std::vector<uint8_t> b(shOffset + 3 * 40);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  put16(b, 16, spec.type);
  put16(b, 18, 8);
  put32(b, 20, 1);
  put32(b, 24, spec.entry);
  put32(b, 28, 52);        // e_phoff
  put32(b, 32, shOffset);  // e_shoff
  put16(b, 40, 52);        // e_ehsize
  put16(b, 42, 32);
  put16(b, 44, spec.segment ? 2 : 1);
  put16(b, 46, 40);
  put16(b, 48, 3);
  // Module header {info, entry, gp} at 116.
  put32(b, 52, 0x70000080);
  put32(b, 56, 116);
  put32(b, 68, 12);
  // The entry is stored twice, here at 116 + 4 and in the ELF header; info and gp stay zero.
  put32(b, 120, spec.entry);
  if (spec.segment) {
    put32(b, 84, 1);  // PT_LOAD
    put32(b, 88, kTextOffset);
    put32(b, 92, spec.segmentAddress);
    put32(b, 100, extent);
    put32(b, 104, extent);
  }
  for (size_t k = 0; k < spec.code.size(); ++k) put32(b, kTextOffset + 4 * k, spec.code[k]);
  for (size_t k = 0; k < spec.relocations.size(); ++k) {
    const IrxRelocation& rel = spec.relocations[k];
    put32(b, relOffset + 8 * k, rel.offset);
    // The type fills the low 8 bits below the symbol: symbol 1 with type 4 gives 0x104.
    put32(b, relOffset + 8 * k + 4, (rel.symbol << 8) | rel.type);
  }
  const size_t text = shOffset + 40, rel = shOffset + 80;
  put32(b, text + 4, 1);       // SHT_PROGBITS
  put32(b, text + 8, 6);       // SHF_ALLOC | SHF_EXECINSTR
  put32(b, text + 16, kTextOffset);
  put32(b, text + 20, extent);
  put32(b, text + 32, 16);
  put32(b, rel + 4, 9);        // SHT_REL
  put32(b, rel + 16, relOffset);
  put32(b, rel + 20, relBytes);
  put32(b, rel + 28, 1);       // sh_info: the code section
  put32(b, rel + 36, 8);
  return b;
}

// Returns the address of the first stub. With at = 0x1000 and two exports, the stubs lie at 0x1014
// and 0x101C, and the closing zero pair at 0x1024.
uint32_t writeImportDescriptor(IopMemory& m, uint32_t at, const char* name, uint16_t version,
                               const std::vector<uint16_t>& exports) {
  m.write32(at, 0x41E00000);
  m.write32(at + 4, 0);
  m.write32(at + 8, version);
  char bytes[8] = {};
  // Shorter names are padded with zeros; one of 8 or more characters fills the field with no
  // terminator.
  std::memcpy(bytes, name, std::min<size_t>(8, std::strlen(name)));
  m.writeBlock(at + 12, bytes, 8);
  uint32_t stub = at + 20;
  for (uint16_t e : exports) {
    m.write32(stub, 0x03E00008);
    m.write32(stub + 4, enc::stubWord(e));
    stub += 8;
  }
  m.write32(stub, 0);
  m.write32(stub + 4, 0);
  return at + 20;
}

}  // namespace halx::iop::test
