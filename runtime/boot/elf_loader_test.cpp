/*
 * Builds small ELF images in memory, writes them to a scratch folder and runs the boot load on
 * them, then compares the result, guest memory, heap and recorded hook calls with values worked
 * out by hand. The malformed cases start from a valid image and spoil it in one place, so the
 * loader's message can be tied to that change. When the fixture macro is defined, cross-compiled
 * executables are loaded as well and checked against what readelf prints, an independent reading
 * of the same headers.
 */
#include "runtime/boot/elf_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "runtime/boot/boot_test_support.h"
#include "runtime/boot/file_crc32.h"

namespace {

using boot_test::commandOutput;
using boot_test::readBytes;
using boot_test::TempDir;
using boot_test::writeBytes;
using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The defaults describe a readable and executable PT_LOAD segment (flags 5 is 4 for read plus 1
// for execute) whose payload starts where buildElf puts it. Flags 6 in the tests is read plus
// write, so it registers no code.
struct Phdr {
  uint32_t type = 1;
  uint32_t offset = 0x100;
  uint32_t vaddr = 0x100000;
  uint32_t filesz = 0;
  uint32_t memsz = 0;
  uint32_t flags = 5;
};

// A little-endian MIPS executable: header, program headers, payload at 0x100.
Bytes buildElf(uint32_t entry, const std::vector<Phdr>& phdrs, const Bytes& payload) {
  // The fixed 0x100 bytes leave room for six program headers: 52 + 6 * 32 = 244, while a seventh
  // would end at 276, past the end of the buffer.
  Bytes b(0x100, 0);
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  put16(b, 16, 2);   // ET_EXEC
  put16(b, 18, 8);   // EM_MIPS
  put32(b, 20, 1);
  put32(b, 24, entry);
  put32(b, 28, 52);  // program headers right after the header
  put16(b, 40, 52);
  put16(b, 42, 32);
  put16(b, 44, uint32_t(phdrs.size()));
  for (size_t i = 0; i < phdrs.size(); ++i) {
    const size_t at = 52 + 32 * i;
    put32(b, at + 0, phdrs[i].type);
    put32(b, at + 4, phdrs[i].offset);
    put32(b, at + 8, phdrs[i].vaddr);
    put32(b, at + 12, phdrs[i].vaddr);
    put32(b, at + 16, phdrs[i].filesz);
    put32(b, at + 20, phdrs[i].memsz);
    put32(b, at + 24, phdrs[i].flags);
  }
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Gives 1, 8, 15 and so on. The first zero comes at index 73 (73 * 7 + 1 = 512), so the short
// payloads used here hold no zero byte that could pass for zero fill.
Bytes pattern(size_t n) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 1);
  return p;
}

struct HookLog {
  std::vector<RomProfileRequest> requests;
  int resets = 0;
  std::vector<std::string> notified;
  bool profileOk = true;
  std::string profileError;
  // The lambdas hold this object's address, so it must stay alive and in place for as long as the
  // returned hooks are used.
  ElfLoadHooks hooks() {
    ElfLoadHooks h;
    h.findRomProfile = [this](const RomProfileRequest& r, std::string& error) {
      requests.push_back(r);
      error = profileError;
      return profileOk;
    };
    h.resetIop = [this] { ++resets; };
    h.notifyElfLoaded = [this](const std::string& path, uint32_t entry, uint32_t crc, bool valid) {
      std::ostringstream s;
      s << path << " " << std::hex << entry << " " << crc << " " << valid;
      notified.push_back(s.str());
    };
    return h;
  }
};

class ElfLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem->initialize());
    ASSERT_FALSE(dir.path().empty());
  }
  ElfLoadResult load(const Bytes& bytes, const std::string& name = "game.elf") {
    path = dir.file(name);
    writeBytes(path, bytes);
    return loadBootElf(*mem, heap, path, log.hooks());
  }
  std::unique_ptr<PS2Memory> mem = std::make_unique<PS2Memory>();
  GuestHeap heap;
  HookLog log;
  TempDir dir;
  std::string path;
};

TEST_F(ElfLoaderTest, MalformedFilesFailWithTheirMessage) {
  // The valid base is 0x110 bytes long: 0x100 of headers and 16 of payload. The payload ends
  // exactly at the end of the file, so an offset of 0x101 is one byte too far.
  const Bytes good = buildElf(0x100000, {{1, 0x100, 0x100000, 16, 16, 5}}, pattern(16));
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::string expected;  // "$" stands for the file's path
  };
  // The single program header starts at 52, so 52 + 4 is its offset, + 8 its address, + 16 its
  // filesz and + 20 its memsz. Where several checks could fire, the first one in the loader
  // decides the message. For the RDRAM end, address 0x81FFFFF8 translates to 0x1FFFFF8, and 16
  // bytes from there end at 0x2000008, 8 past the 32 MiB of RDRAM.
  const std::vector<Case> cases = {
      {"51 bytes", Bytes(good.begin(), good.begin() + 51), "ELF file is too small: $"},
      {"bad magic", with([](Bytes& b) { b[1] = 'X'; }), "Invalid ELF magic number"},
      {"64-bit", with([](Bytes& b) { b[4] = 2; }), "Unsupported ELF format (expected 32-bit little-endian)."},
      {"big-endian", with([](Bytes& b) { b[5] = 2; }), "Unsupported ELF format (expected 32-bit little-endian)."},
      {"relocatable", with([](Bytes& b) { put16(b, 16, 1); }), "Not a MIPS executable ELF file"},
      {"not MIPS", with([](Bytes& b) { put16(b, 18, 3); }), "Not a MIPS executable ELF file"},
      {"short phentsize", with([](Bytes& b) { put16(b, 42, 16); }), "Unsupported ELF program-header entry size: 16"},
      {"phdr table past end", with([](Bytes& b) { put32(b, 28, 0x200); }), "ELF program-header table is out of range."},
      {"phdr table offset wraps 32 bits", with([](Bytes& b) { put32(b, 28, 0xFFFFFFF0); }),
       "ELF program-header table is out of range."},
      {"no PT_LOAD", with([](Bytes& b) { put32(b, 52, 4); }), "ELF contains no loadable PT_LOAD segments."},
      {"empty PT_LOAD only", with([](Bytes& b) { put32(b, 52 + 20, 0); put32(b, 52 + 16, 0); }),
       "ELF contains no loadable PT_LOAD segments."},
      {"filesz > memsz", with([](Bytes& b) { put32(b, 52 + 16, 17); }), "ELF segment 0 has filesz > memsz."},
      {"payload past end", with([](Bytes& b) { put32(b, 52 + 4, 0x101); }), "ELF segment 0 exceeds file bounds."},
      {"payload offset wraps 32 bits", with([](Bytes& b) { put32(b, 52 + 4, 0xFFFFFFF8); }),
       "ELF segment 0 exceeds file bounds."},
      {"unmapped TLB address", with([](Bytes& b) { put32(b, 52 + 8, 0xC0000000); }),
       "Failed to translate ELF segment 0 virtual address 0xc0000000: TLB miss for address: 0xc0000000"},
      {"scratchpad overrun", with([](Bytes& b) { put32(b, 52 + 8, 0x70000000); put32(b, 52 + 20, 0x4001); }),
       "ELF segment 0 exceeds scratchpad bounds (vaddr=0x70000000 memsz=0x4001)."},
      {"memsz near 2^32 must not wrap", with([](Bytes& b) { put32(b, 52 + 20, 0xFFFFF000); }),
       "ELF segment 0 exceeds RDRAM bounds (vaddr=0x100000 memsz=0xfffff000)."},
      {"RDRAM end overrun", with([](Bytes& b) { put32(b, 52 + 8, 0x81FFFFF8); }),
       "ELF segment 0 exceeds RDRAM bounds (vaddr=0x81fffff8 memsz=0x10)."},
      {"register space is not RDRAM", with([](Bytes& b) { put32(b, 52 + 8, 0x12000000); }),
       "ELF segment 0 exceeds RDRAM bounds (vaddr=0x12000000 memsz=0x10)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ElfLoadResult r;
    ASSERT_NO_THROW(r = load(c.bytes));
    std::string expected = c.expected;
    if (const size_t at = expected.find('$'); at != std::string::npos) expected.replace(at, 1, path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, expected);
  }
  // The log spans all the cases above: a load that fails on its header or segments must reach no
  // hook.
  EXPECT_TRUE(log.requests.empty());
  EXPECT_EQ(log.resets, 0);
  EXPECT_TRUE(log.notified.empty());
}

TEST_F(ElfLoaderTest, LaterHeaderFailuresNameTheirIndex) {
  // The first header has type 4 and is skipped, yet it still takes an index, so the third header
  // is reported as 2.
  Bytes b = buildElf(0x100000, {{4, 0, 0, 0, 0, 0}, {1, 0x100, 0x100000, 16, 32, 5}, {1, 0x100, 0x70000000, 8, 8, 6}},
                     pattern(16));
  put32(b, 52 + 64 + 16, 9);  // third: filesz > memsz
  ElfLoadResult r = load(b);
  EXPECT_EQ(r.error, "ELF segment 2 has filesz > memsz.");
  // The segment before the failure stays in memory.
  EXPECT_EQ(mem->rdram()[0x100000], pattern(1)[0]);
  // A header table that claims more entries than the file holds.
  Bytes t = buildElf(0x100000, {{1, 0x100, 0x100000, 0, 16, 5}}, {});
  // Cuts the file to 84 bytes, just the header and one 32-byte entry. With the entry size raised
  // to 64 the table would end at 116.
  t.resize(52 + 32);
  put16(t, 44, 1);
  put16(t, 42, 64);  // larger entries are allowed; the table must still fit
  EXPECT_EQ(load(t).error, "ELF program-header table is out of range.");
}

TEST_F(ElfLoaderTest, MissingOrNonFilePathFailsToOpen) {
  const std::string missing = dir.file("none.elf");
  EXPECT_EQ(loadBootElf(*mem, heap, missing, {}).error, "Failed to open ELF file: " + missing);
  // A folder can be opened for reading on POSIX systems, so this case depends on the regular-file
  // check.
  EXPECT_EQ(loadBootElf(*mem, heap, dir.path(), {}).error, "Failed to open ELF file: " + dir.path());
}

TEST_F(ElfLoaderTest, PlacementZeroFillCodeRegionsAndHeap) {
  // Filling the range with 0xCC first shows that later zeros were written by the loader, and that
  // bytes past a segment were left alone.
  std::memset(mem->rdram() + 0x100000, 0xCC, 0x400000);
  const Bytes payload = pattern(0x30);
  const std::vector<Phdr> phdrs = {
      {1, 0x100, 0x100000, 0x10, 0x40, 5},     // code with a zeroed tail
      {1, 0x110, 0x80200000, 0x20, 0x40, 6},   // KSEG0 data, not code
      {1, 0x100, 0x70000010, 0x8, 0x10, 6},    // scratchpad
      {1, 0x100, 0x00390000, 0x0, 0x10000, 6}, // bss only, ends the image at 0x3A0000
  };
  // The folder in the name checks that the image name and the profile request get the bare file
  // name. The entry lies 8 bytes into the code segment, so it cannot be mistaken for the segment's
  // address.
  ElfLoadResult r = load(buildElf(0x100008, phdrs, payload), "sub/QIRN.03E");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.entryRecorded);
  EXPECT_EQ(r.entry, 0x100008u);
  EXPECT_EQ(std::memcmp(mem->rdram() + 0x100000, payload.data(), 0x10), 0);
  for (uint32_t i = 0x10; i < 0x40; ++i) ASSERT_EQ(mem->rdram()[0x100000 + i], 0) << i;
  EXPECT_EQ(mem->rdram()[0x100040], 0xCC);
  EXPECT_EQ(std::memcmp(mem->rdram() + 0x200000, payload.data() + 0x10, 0x20), 0);
  EXPECT_EQ(std::memcmp(mem->scratchpad() + 0x10, payload.data(), 8), 0);
  EXPECT_EQ(mem->scratchpad()[0x18], 0);
  EXPECT_EQ(mem->rdram()[0x39FFFF], 0);

  ASSERT_EQ(mem->codeRegions().regions().size(), 1u);
  EXPECT_EQ(mem->codeRegions().regions()[0].start, 0x100000u);
  EXPECT_EQ(mem->codeRegions().regions()[0].end, 0x100010u);  // file size only

  EXPECT_EQ(r.imageEnd, 0x3A0000u);
  // The heap starts one 4096-byte page above the image end: 0x3A0000 + 0x1000.
  EXPECT_EQ(heap.guestHeapStart(), 0x3A1000u);
  EXPECT_EQ(heap.alignedRegionFloor, 0x1FF8000u);
  EXPECT_EQ(r.image.name, "QIRN.03E");
  EXPECT_EQ(r.image.base, 0x100000u);
  // Base and size come from virtual addresses, so the KSEG0 segment ending at 0x80200040 sets the
  // top, although it lands at RDRAM offset 0x200000. The image end above uses offsets instead.
  EXPECT_EQ(r.image.size, 0x80200040u - 0x100000u);
  EXPECT_EQ(r.image.loaded, 1);
  ASSERT_EQ(r.segments.size(), 4u);
  EXPECT_TRUE(r.segments[2].scratchpad);
  EXPECT_EQ(r.segments[1].target, 0x200000u);

  uint32_t crc = 0;
  // The CRC-32 comes from the same function the loader calls, so this checks that the value is
  // passed on, not that it is correct.
  ASSERT_TRUE(computeFileCrc32(path, crc));
  EXPECT_TRUE(r.crcValid);
  EXPECT_EQ(r.crc, crc);
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(log.requests[0].moduleName, "QIRN.03E");
  EXPECT_EQ(log.requests[0].entry, 0x100008u);
  EXPECT_EQ(log.requests[0].crc, crc);
  EXPECT_EQ(log.resets, 1);
  std::ostringstream expect;
  expect << path << " 100008 " << std::hex << crc << " 1";
  EXPECT_EQ(log.notified, std::vector<std::string>{expect.str()});
}

TEST_F(ElfLoaderTest, ScratchpadMirrorLoadsIntoTheScratchpad) {
  // 0xF0000020 translates to the plain offset 0x20. The untouched RDRAM byte at 0x20 shows that
  // the guest address, not the offset, chose the destination.
  ElfLoadResult r = load(buildElf(0x100000, {{1, 0x100, 0xF0000020, 4, 4, 6}, {1, 0x100, 0x100000, 4, 4, 5}},
                                  {0xA1, 0xB2, 0xC3, 0xD4}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(mem->scratchpad()[0x20], 0xA1);
  EXPECT_EQ(mem->rdram()[0x20], 0);
}

TEST_F(ElfLoaderTest, RomProfileFailureFailsTheLoad) {
  log.profileOk = false;
  log.profileError = "ambiguous ROM profiles 'a' and 'b'";
  ElfLoadResult r = load(buildElf(0x100000, {{1, 0x100, 0x100000, 4, 4, 5}}, pattern(4)));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "[ROM0] failed to configure profile: ambiguous ROM profiles 'a' and 'b'");
  // The profile lookup comes before the reset, so its failure leaves both later hooks uncalled.
  EXPECT_EQ(log.resets, 0);
  EXPECT_TRUE(log.notified.empty());
}

TEST_F(ElfLoaderTest, ThrowingHookIsReportedNotEscaped) {
  // The lookup hook stays empty and is skipped, so the load gets as far as the throwing reset.
  ElfLoadHooks hooks;
  hooks.resetIop = [] { throw std::runtime_error("iop down"); };
  path = dir.file("x.elf");
  writeBytes(path, buildElf(0x100000, {{1, 0x100, 0x100000, 4, 4, 5}}, pattern(4)));
  ElfLoadResult r;
  ASSERT_NO_THROW(r = loadBootElf(*mem, heap, path, hooks));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "ELF load failed: iop down");
}

TEST_F(ElfLoaderTest, MemorySourceMatchesFileLoading) {
  const Bytes b = buildElf(0x100000, {{1, 0x100, 0x100000, 8, 8, 5}}, pattern(8));
  ElfMemorySource src(b.data(), b.size());
  ElfLoadResult r = loadElfSegments(*mem, src, "buffer");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(std::memcmp(mem->rdram() + 0x100000, pattern(8).data(), 8), 0);
  ElfMemorySource shortSrc(b.data(), 51);
  EXPECT_EQ(loadElfSegments(*mem, shortSrc, "buffer").error, "ELF file is too small: buffer");
}

// --- real executables from the MIPS cross compiler --------------------------

#ifdef VELQUOR_BOOT_FIXTURES

struct ReadelfLoad {
  uint64_t offset, vaddr, filesz, memsz;
  bool exec;
};
struct ReadelfInfo {
  std::string type;
  uint64_t entry = 0;
  std::vector<ReadelfLoad> loads;
  std::map<std::string, uint64_t> symbols;
};

// Runs readelf and picks values out of its text, mostly by the first word of a line. If the
// command gives no output the record stays empty, which the callers notice when they check the
// type.
ReadelfInfo readelf(const std::string& file) {
  ReadelfInfo info;
  // The -W option keeps a program header on one line, which the LOAD branch needs to read all its
  // columns.
  std::istringstream out(commandOutput(std::string(VELQUOR_MIPS_READELF) + " -h -l -s -W '" + file + "'"));
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "Type:") {
      words >> info.type;
    } else if (line.find("Entry point address:") != std::string::npos) {
      info.entry = std::stoull(line.substr(line.find("0x")), nullptr, 16);
    } else if (first == "LOAD") {
      std::string off, va, pa, fs, ms, flg;
      words >> off >> va >> pa >> fs >> ms;
      // The flags may contain a space, as in R E, so the rest of the line is taken whole and
      // searched for E.
      std::getline(words, flg);
      info.loads.push_back({std::stoull(off, nullptr, 16), std::stoull(va, nullptr, 16), std::stoull(fs, nullptr, 16),
                            std::stoull(ms, nullptr, 16), flg.find('E') != std::string::npos});
    } else if (!first.empty() && first.back() == ':' && std::isdigit(static_cast<unsigned char>(first[0]))) {
      // Symbol rows begin with a number and a colon, such as 12:, and the name is the eighth
      // column. Unnamed symbols are dropped, and a repeated name keeps its last value.
      std::string value, size, type, bind, vis, ndx, name;
      words >> value >> size >> type >> bind >> vis >> ndx >> name;
      if (!name.empty()) info.symbols[name] = std::stoull(value, nullptr, 16);
    }
  }
  return info;
}

std::string fixture(const char* name) { return std::string(VELQUOR_BOOT_FIXTURES) + "/" + name; }

u32 guestWord(PS2Memory& mem, uint64_t vaddr) {
  u32 v = 0;
  EXPECT_TRUE(mem.read32(uint32_t(vaddr), v));
  return v;
}

TEST_F(ElfLoaderTest, RealExecutablesLoadAsReadelfDescribes) {
  for (const char* name : {"boot_basic.elf", "boot_spr.elf"}) {
    SCOPED_TRACE(name);
    const std::string file = fixture(name);
    const ReadelfInfo info = readelf(file);
    ASSERT_EQ(info.type, "EXEC");
    ASSERT_FALSE(info.loads.empty());
    // Both files use the same memory object, so it is initialised again for each; the region count
    // below must cover just this file.
    ASSERT_TRUE(mem->initialize());
    GuestHeap freshHeap;
    std::memset(mem->rdram(), 0xCC, 0x400000);
    HookLog hooks;
    ElfLoadResult r = loadBootElf(*mem, freshHeap, file, hooks.hooks());
    ASSERT_TRUE(r.ok) << r.error;

    EXPECT_EQ(r.entry, info.entry);
    const Bytes bytes = readBytes(file);
    ASSERT_EQ(r.segments.size(), info.loads.size());
    uint64_t imageEnd = 0x100000, lowest = ~0ull, highest = 0;
    size_t codeRegions = 0;
    for (size_t i = 0; i < info.loads.size(); ++i) {
      const ReadelfLoad& l = info.loads[i];
      // The two lists pair up by index because both follow program-header order; the size check
      // above ends the test before a mismatch is indexed.
      const ElfSegmentPlacement& s = r.segments[i];
      EXPECT_EQ(s.vaddr, l.vaddr);
      EXPECT_EQ(s.fileSize, l.filesz);
      EXPECT_EQ(s.memSize, l.memsz);
      const u8* base = s.scratchpad ? mem->scratchpad() : mem->rdram();
      EXPECT_EQ(std::memcmp(base + s.target, bytes.data() + l.offset, l.filesz), 0);
      for (uint64_t k = l.filesz; k < l.memsz; ++k) ASSERT_EQ(base[s.target + k], 0) << k;
      if (!s.scratchpad) imageEnd = std::max<uint64_t>(imageEnd, s.target + l.memsz);
      lowest = std::min(lowest, l.vaddr);
      highest = std::max(highest, l.vaddr + l.memsz);
      if (l.exec) {
        // codeRegions is the index of the next region expected; the assert keeps it inside the
        // list when the loader registered too few.
        ASSERT_LT(codeRegions, mem->codeRegions().regions().size());
        EXPECT_EQ(mem->codeRegions().regions()[codeRegions].start, l.vaddr);
        EXPECT_EQ(mem->codeRegions().regions()[codeRegions].end, l.vaddr + l.filesz);
        ++codeRegions;
      }
    }
    EXPECT_EQ(mem->codeRegions().regions().size(), codeRegions);
    EXPECT_EQ(r.imageEnd, imageEnd);
    // The heap start is a page above the image end, rounded up to 16: an end of 0x3A0004 gives
    // 0x3A1004, then 0x3A1010.
    EXPECT_EQ(freshHeap.guestHeapStart(), ((imageEnd + 4096) + 15) & ~15ull);
    EXPECT_EQ(r.image.base, lowest);
    EXPECT_EQ(r.image.size, highest - lowest);

    // The data word initialised with _gp, the initialised counter and the
    // zero-filled table read back through guest addresses.
    EXPECT_EQ(guestWord(*mem, info.symbols.at("fixture_gp_word")), info.symbols.at("_gp"));
    EXPECT_EQ(guestWord(*mem, info.symbols.at("fixture_counter")), 0x1234u);
    EXPECT_EQ(guestWord(*mem, info.symbols.at("fixture_spr_words") + 12), 0x44444444u);
    EXPECT_EQ(guestWord(*mem, info.symbols.at("fixture_table") + 252), 0u);
  }
}

TEST_F(ElfLoaderTest, RealRelocatableObjectIsRefused) {
  const std::string file = fixture("boot_main.o");
  ASSERT_EQ(readelf(file).type, "REL");
  EXPECT_EQ(loadBootElf(*mem, heap, file, {}).error, "Not a MIPS executable ELF file");
}

TEST_F(ElfLoaderTest, BootFileCrcMatchesZlib) {
  for (const char* name : {"boot_basic.elf", "boot_spr.elf", "boot_main.o"}) {
    const std::string file = fixture(name);
    // Python's zlib serves as a second implementation. It prints the value in decimal, which stoul
    // reads below, and its error output is discarded so that a missing python3 shows as an empty
    // string.
    const std::string py = commandOutput("python3 -c \"import zlib,sys;print(zlib.crc32(open(sys.argv[1],'rb').read()))\" '" +
                                         file + "' 2>/dev/null");
    if (py.empty()) GTEST_SKIP() << "python3 not available";
    uint32_t crc = 0;
    ASSERT_TRUE(computeFileCrc32(file, crc));
    EXPECT_EQ(crc, std::stoul(py)) << name;
  }
}

#endif  // VELQUOR_BOOT_FIXTURES

}  // namespace
