/*
 * Exercises the guest-visible loading calls end to end: tests build small ELF images in memory,
 * write them under a temporary root, pass guest addresses in registers, then check the return
 * value, guest memory, captured stderr or the module registry. The IOP side is replaced by a
 * recording double that SetUp attaches to the runtime. The registry is process-wide, so SetUp
 * empties its maps before a test registers anything. Failure tests search the log for the reason
 * text, so rewording a reason breaks them.
 */
#include "stubs/module_loading.h"

#include <filesystem>
#include <fstream>

#include "runtime/boot/io_paths.h"
#include "stubs/sdk_runtime_state.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {
namespace fs = std::filesystem;

// The sizes go into the program header as given and are not derived from bytes, which lets a test
// describe a segment that contradicts itself, such as filesz 16 with memsz 8.
struct Segment {
  u32 type, vaddr, filesz, memsz;
  std::vector<u8> bytes;
};

// A little-endian MIPS executable with the given program headers; an
// optional register-information record carries gp.
std::vector<u8> makeElf(const std::vector<Segment>& segments, u32 entry, u32 reginfoGp = 0) {
  std::vector<Segment> all = segments;
  if (reginfoGp) {
    std::vector<u8> reginfo(24, 0);
    std::memcpy(reginfo.data() + 20, &reginfoGp, 4);
    all.push_back({0x70000000, 0, 24, 24, reginfo});
  }
  const u32 phoff = 52, phsize = 32;
  // File offset of the first payload, right after the header table: two segments give 52 + 2 * 32
  // = 116. The loop below advances it by the bytes really appended, so it stays equal to
  // out.size().
  u32 data = phoff + phsize * static_cast<u32>(all.size());
  std::vector<u8> out(data, 0);
  const u8 ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(out.data(), ident, sizeof ident);
  auto put16 = [&](u32 at, u16 v) { std::memcpy(out.data() + at, &v, 2); };
  auto put32 = [&](u32 at, u32 v) { std::memcpy(out.data() + at, &v, 4); };
  put16(16, 2);
  put16(18, 8);
  put32(24, entry);
  put32(28, phoff);
  put16(42, phsize);
  put16(44, static_cast<u16>(all.size()));
  for (size_t i = 0; i < all.size(); ++i) {
    const u32 ph = phoff + phsize * static_cast<u32>(i);
    put32(ph, all[i].type);
    put32(ph + 4, data);
    put32(ph + 8, all[i].vaddr);
    put32(ph + 16, all[i].filesz);
    put32(ph + 20, all[i].memsz);
    out.insert(out.end(), all[i].bytes.begin(), all[i].bytes.end());
    data += static_cast<u32>(all[i].bytes.size());
  }
  return out;
}

class IopDouble : public IopModulePort {
 public:
  std::pair<bool, s32> loadModule(const std::string& path, const u8*, u32 length) override {
    calls.push_back(path + ":" + std::to_string(length));
    return {true, nextId};
  }
  std::pair<bool, s32> loadModuleBuffer(u32 address, const u8*, u32) override {
    calls.push_back("buffer:" + std::to_string(address));
    return {true, nextId};
  }
  // Returned for every load and not advanced, so repeated loads yield the same id until a test
  // changes it.
  s32 nextId = 5;
  std::vector<std::string> calls;
};

class ModuleLoadingTest : public StubFixture {
 protected:
  void SetUp() override {
    StubFixture::SetUp();
    attachIopModules(&runtime, &iop);
    std::lock_guard<std::mutex> g(sifModuleRegistry().lock);
    sifModuleRegistry().byId.clear();
    sifModuleRegistry().byKey.clear();
  }
  void TearDown() override {
    releaseSdkState(&runtime);
  }
  void writeFile(const std::string& name, const std::vector<u8>& bytes) {
    std::ofstream(base / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  }
  // section is the guest address of a section name, not the name itself; 0 passes none. The exec
  // data lands at 0x2000 as three words: entry, gp, sp.
  s64 loadElf(const std::string& guestPath, u32 section = 0) {
    putString(0x1000, guestPath);
    reg(GPR_A0, 0x1000);
    reg(GPR_A1, section);
    reg(GPR_A2, 0x2000);
    call(sceSifLoadElfPart);
    return v0();
  }
  TempRoots roots{"velquor_mod_"};
  const fs::path& base = roots.base;
  IopDouble iop;
};

TEST_F(ModuleLoadingTest, LoadsSegmentsAndFillsExecData) {
  std::vector<u8> code = {1, 2, 3, 4, 5, 6, 7, 8};
  writeFile("root/prog.elf", makeElf({{1, 0x200000, 8, 32, code}}, 0x200004, 0x123450));
  // The 0xFF fill makes the edges visible: 8 bytes come from the file, bytes 8 to 31 must be
  // cleared up to memsz 32, and byte 32 must keep its 0xFF.
  std::memset(host(0x200000), 0xFF, 64);
  reg(GPR_GP, 0x99);
  reg(GPR_SP, 0x1F00000);
  EXPECT_EQ(loadElf("host0:prog.elf"), 0);
  EXPECT_EQ(std::memcmp(host(0x200000), code.data(), 8), 0);
  EXPECT_EQ(host(0x200000)[8], 0);
  EXPECT_EQ(host(0x200000)[31], 0);
  EXPECT_EQ(host(0x200000)[32], 0xFF);
  EXPECT_EQ(word(0x2000), 0x200004u);
  EXPECT_EQ(word(0x2004), 0x123450u);
  EXPECT_EQ(word(0x2008), 0x1F00000u);
  // Without a register-information record the caller's gp is used; any section name loads all.
  writeFile("root/plain.elf", makeElf({{1, 0x210000, 8, 8, code}}, 0x210000));
  putString(0x3000, "text");
  EXPECT_EQ(loadElf("host0:plain.elf", 0x3000), 0);
  EXPECT_EQ(word(0x2004), 0x99u);
}

TEST_F(ModuleLoadingTest, FailureReasonsAndEscapes) {
  std::vector<u8> data(32, 9);
  // Starts 16 bytes before the scratchpad ends at 0x70004000 and runs 16 bytes past it.
  writeFile("root/spr.elf", makeElf({{1, 0x70003FF0, 32, 32, data}}, 0));
  writeFile("root/big.elf", makeElf({{1, 0x100000, 16, 8, std::vector<u8>(16)}}, 0));
  // Catches an end computed in 32 bits: 0x1FFFFF0 + 0xFFFFFFF0 truncates to 0x1FFFFE0, which would
  // look like a valid end inside the 32 MiB of RDRAM.
  writeFile("root/wrap.elf", makeElf({{1, 0x1FFFFF0, 0, 0xFFFFFFF0u, {}}}, 0));
  writeFile("root/none.elf", makeElf({}, 0));
  // A loadable image placed beside root, not inside it: had an escaping path opened it, its sevens
  // would show at 0x200000.
  writeFile("outside.elf", makeElf({{1, 0x200000, 8, 8, std::vector<u8>(8, 7)}}, 0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(loadElf("host0:spr.elf"), -1);
  EXPECT_EQ(loadElf("host0:big.elf"), -1);
  EXPECT_EQ(loadElf("host0:wrap.elf"), -1);
  EXPECT_EQ(loadElf("host0:none.elf"), -1);
  EXPECT_EQ(loadElf("host0:missing.elf"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* reason : {"reason=ELF scratchpad segment out of range", "reason=ELF segment filesz > memsz",
                             "reason=ELF RDRAM segment out of range", "reason=ELF has no loadable segments",
                             "reason=failed to open ELF"})
    EXPECT_NE(err.find(reason), std::string::npos) << reason;
  testing::internal::CaptureStderr();
  for (const char* p : {"host0:../outside.elf", "cdrom0:a/../../outside.elf", "C:/outside.elf", "rom0:ROMVER"})
    EXPECT_EQ(loadElf(p), -1) << p;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // refused before any file is opened
  EXPECT_EQ(word(0x200000), 0u);
}

// Executables the guest could not have meant fail the call with -1, never
// the game thread: a segment address with no translation, another class or
// byte order.
TEST_F(ModuleLoadingTest, UnplaceableExecutablesFailTheCall) {
  struct Case {
    const char* name;
    u32 vaddr;
    u8 elfClass, byteOrder;
    const char* reason;
  } cases[] = {
      {"kseg2.elf", 0xC0000000, 1, 1, "reason=ELF segment address does not translate"},
      {"wide.elf", 0x200000, 2, 1, "reason=not a 32-bit ELF"},
      {"big.elf", 0x200000, 1, 2, "reason=not a little-endian ELF"},
  };
  for (const Case& c : cases) {
    std::vector<u8> elf = makeElf({{1, c.vaddr, 8, 8, std::vector<u8>(8, 7)}}, c.vaddr);
    // Patched after building, so in the last two cases a single identification byte differs from a
    // file that is otherwise laid out as 32-bit little-endian.
    elf[4] = c.elfClass;
    elf[5] = c.byteOrder;
    writeFile(std::string("root/") + c.name, elf);
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadElf(std::string("host0:") + c.name), -1) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  EXPECT_EQ(word(0x200000), 0u);
}

TEST_F(ModuleLoadingTest, RegistryKeysAndBufferNames) {
  EXPECT_EQ(registerLoadedModule("cdrom0:\\MODULES\\A.IRX;1", 5), 5);
  EXPECT_EQ(sifModuleRegistry().byKey.at("cdrom0:/modules/a.irx"), 5);
  // The same key under a new id moves the key to 6; the record of 5 stays in byId but is marked
  // unloaded with no references.
  EXPECT_EQ(registerLoadedModule("cdrom0:/modules/a.irx", 6), 6);
  EXPECT_EQ(sifModuleRegistry().byKey.at("cdrom0:/modules/a.irx"), 6);
  EXPECT_FALSE(sifModuleRegistry().byId.at(5).loaded);
  EXPECT_EQ(sifModuleRegistry().byId.at(5).refs, 0);
  EXPECT_EQ(registerLoadedModule("", 3), -1);
  EXPECT_EQ(registerLoadedModule("x", 0), -1);
  reg(GPR_A0, 0x40000);
  reg(GPR_A1, 0);
  reg(GPR_A2, 0);
  call(sceSifLoadModuleBuffer);
  EXPECT_EQ(v0(), 5);
  call(sceSifLoadModuleBuffer);
  std::string key;
  for (const auto& [k, id] : sifModuleRegistry().byKey)
    if (k.rfind("iopbuf:fnv64:", 0) == 0) key = k;
  ASSERT_EQ(key.size(), 13u + 16u);
  EXPECT_EQ(sifModuleRegistry().byId.at(5).refs, 2);  // same image, same id: one record
  reg(GPR_A1, 0x10001);
  reg(GPR_A2, 0x1000);
  // Emptied to show that the refused call below does not reach the port, and so that the later
  // comparison sees the sceSifLoadModule entry alone.
  iop.calls.clear();
  call(sceSifLoadModuleBuffer);
  EXPECT_EQ(v0(), -1);
  EXPECT_TRUE(iop.calls.empty());
  putString(0x1000, "cdrom0:\\MODULES\\B.IRX;1");
  reg(GPR_A0, 0x1000);
  reg(GPR_A1, 4);
  reg(GPR_A2, 0x1100);
  iop.nextId = 7;
  call(sceSifLoadModule);
  EXPECT_EQ(v0(), 7);
  // The port receives the path as the guest wrote it, backslashes and version included;
  // normalising is for registry keys.
  EXPECT_EQ(iop.calls, std::vector<std::string>{"cdrom0:\\MODULES\\B.IRX;1:4"});
  // FNV-1a over 2048 bytes from the different start value.
  u64 h = 0x14650FB0739D0383ull;
  // The test writes nothing at 0x40000, so the hashed bytes are zeros and the xor changes nothing;
  // the product wraps modulo 2^64, as the hash needs.
  for (int i = 0; i < 2048; ++i) h = (h ^ 0) * 0x100000001B3ull;
  char expected[40];
  std::snprintf(expected, sizeof expected, "iopbuf:fnv64:%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(key, expected);
}

}  // namespace
}  // namespace ps2_stubs
