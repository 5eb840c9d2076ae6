// Turns a module linked with `ld -q` at address 0 into an IOP relocatable
// image: e_type 0xFF80, relocations against the load base alone (their
// symbol-table link is cut, so each place is rebased by the base address),
// and no relocations for sections that are not loaded (the module header).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

constexpr uint32_t kShtRela = 4, kShtRel = 9, kShfAlloc = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: irx_fixup MODULE\n");
    return 2;
  }
  std::vector<uint8_t> b;
  {
    std::ifstream in(argv[1], std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (b.size() < 52 || std::memcmp(b.data(), "\x7F" "ELF\x01\x01", 6) != 0) {
    std::fprintf(stderr, "irx_fixup: %s is not a 32-bit little-endian ELF\n", argv[1]);
    return 1;
  }
  const uint32_t shoff = get32(b, 32), entsize = get16(b, 46), count = get16(b, 48);
  if (entsize < 40 || shoff > b.size() || uint64_t{entsize} * count > b.size() - shoff) {
    std::fprintf(stderr, "irx_fixup: %s has no readable section table\n", argv[1]);
    return 1;
  }
  auto header = [&](uint32_t index) { return shoff + size_t{index} * entsize; };
  for (uint32_t k = 0; k < count; ++k) {
    const size_t s = header(k);
    const uint32_t type = get32(b, s + 4);
    if (type != kShtRel && type != kShtRela) continue;
    const uint32_t target = get32(b, s + 28);
    const bool loaded = target < count && (get32(b, header(target) + 8) & kShfAlloc);
    if (!loaded) put32(b, s + 4, 0);  // SHT_NULL
    put32(b, s + 24, 0);              // sh_link: no symbols
  }
  b[16] = 0x80;
  b[17] = 0xFF;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return out ? 0 : 1;
}
