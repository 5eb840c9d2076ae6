// IRX loading end to end: images built here or by the cross toolchain are
// placed, relocated and started, and bad ones load nothing.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "iop/emu/iop_emulator_test_fixture.h"
#include "testing/built_files.h"

namespace halx::iop {
namespace {

using namespace test;
using namespace test::enc;

using IopEmulatorLoad = Fixture;

TEST_F(IopEmulatorLoad, RelocatableModulesFillTheArenaInOrder) {
  const IopLoadResult first = load("a.irx", returning(0, 0x1234));
  EXPECT_EQ(first.moduleId, 1);
  EXPECT_EQ(first.startResult, 0);
  EXPECT_TRUE(host.logContains("1 [IOP] loaded IRX id=1 entry=0x10000 base=0x10000 start=0"));
  const IopLoadResult second = load("b.irx", returning(1, 0x100));
  EXPECT_EQ(second.startResult, 1);
  EXPECT_EQ(impl.modules.at(2).base, 0x11300u);
  EXPECT_EQ(impl.modules.at(2).resident, 0);
  EXPECT_EQ(impl.modules.at(1).resident, 1);
  EXPECT_EQ(impl.modules.at(1).name, "a.irx");
  EXPECT_EQ(impl.moduleArenaCursor, 0x11400u);
  EXPECT_EQ(iop.moduleCount(), 2u);
  EXPECT_EQ(host.openFiles(), 0u);
}

// A start function still running when its budget ends (here with v0 = 1,
// which would say "not resident") is counted resident, said once by name.
TEST_F(IopEmulatorLoad, AStartFunctionCutOffByItsBudgetStaysResident) {
  Asm a;
  a.emit(addiu(kV0, 0, 1));
  a.emit(beq(0, 0, -1));  // spins on itself
  a.emit(0);
  const IopLoadResult r = load("cdrom0:\\MODULES\\SPIN.IRX;1", a.image());
  EXPECT_EQ(r.startResult, 1);
  EXPECT_EQ(impl.modules.at(r.moduleId).resident, 1);
  const std::vector<std::string> lines = host.takeLog();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "2 [IOP] start function of 'SPIN.IRX;1' ran past its 2000000-cycle budget; counted resident"),
            1);
  const IopLoadResult quick = load("quick.irx", returning(1, 0x100));
  EXPECT_EQ(impl.modules.at(quick.moduleId).resident, 0) << "a start that returns 1 is not resident";
}

// A fixed executable stays at its own addresses unless they would overlap the
// memory below the module arena; then it is placed there like any module.
TEST_F(IopEmulatorLoad, ExecutablesLoadFixedAboveTheArenaStart) {
  const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
      {0x80000, 0x80000, 0x10000}, {0x8000, 0x10000, 0x10100}, {0x10000, 0x10000, 0x10000},
  };
  for (auto [address, base, cursor] : cases) {
    impl.reset();
    Asm a;
    a.emit(jr(kRa));
    a.emit(addiu(kV0, 0, 3));
    a.spec.type = 2;
    a.spec.segment = true;
    a.spec.segmentAddress = address;
    a.spec.entry = address;
    const IopLoadResult r = load("exec.irx", a.image());
    EXPECT_EQ(r.startResult, 3) << std::hex << address;
    EXPECT_EQ(impl.modules.at(r.moduleId).base, base) << std::hex << address;
    EXPECT_EQ(impl.moduleArenaCursor, cursor) << std::hex << address;
  }
}

TEST_F(IopEmulatorLoad, Hi16PairsWithTheFirstLo16Only) {
  Asm a;
  a.emit(jr(kRa));
  a.emit(addiu(kV0, 0, 0));
  a.emit(lui(kT0, 0), 5);
  a.emit(addiu(kT0, kT0, 0x7FF0), 6);
  a.emit(addiu(kT1, kT0, 0x10), 6);
  a.emit(0x11111111, 2);
  a.emit(0x22222222, 7);  // unsupported type: the word stays as it was
  ASSERT_EQ(load("r.irx", a.image()).startResult, 0);
  const uint8_t* ram = impl.memory.ram();
  auto word = [&](uint32_t offset) { return impl.memory.read32(0x10000 + offset); };
  (void)ram;
  EXPECT_EQ(word(8), lui(kT0, 1));  // (0x10000 + 0x7FF0 + 0x8000) >> 16
  EXPECT_EQ(word(12), addiu(kT0, kT0, 0x7FF0));
  EXPECT_EQ(word(16), addiu(kT1, kT0, 0x10));
  EXPECT_EQ(word(20), 0x11121111u);
  EXPECT_EQ(word(24), 0x22222222u);
  EXPECT_TRUE(host.logContains("2 [IOP] one or more IRX relocations were unsupported"));
}

TEST_F(IopEmulatorLoad, BadImagesLoadNothing) {
  std::vector<uint8_t> notMips = returning(0);
  notMips[18] = 3;
  std::vector<uint8_t> tooShort(40, 0);
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {notMips, "3 [IOP] rejected invalid/non-MIPS IRX ELF"},
      {returning(0, 0x110000), "3 [IOP] module arena exhausted"},
      {tooShort, nullptr},
  };
  for (const auto& [image, message] : cases) {
    const IopLoadResult r = load("bad.irx", image);
    EXPECT_EQ(r.moduleId, -1);
    EXPECT_EQ(r.startResult, -1);
    const std::vector<std::string> lines = host.takeLog();
    if (message) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], message);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  EXPECT_EQ(iop.moduleCount(), 0u);
  EXPECT_EQ(impl.nextModuleId, 1u);
}

TEST_F(IopEmulatorLoad, UnmappedOrOverlongPathsFail) {
  host.writeFile("x.irx", returning(0));
  for (const std::string path : {"../x.irx", "x.irx", "host0:missing.irx"}) {
    EXPECT_EQ(iop.loadModuleFromPath(path, nullptr, 0).moduleId, -1);
    EXPECT_EQ(host.takeLog(), std::vector<std::string>{"2 [IOP] failed to open IRX '" + path + "'"});
  }
  EXPECT_EQ(impl.loadModuleImage(std::string(4097, 'p'), returning(0), nullptr, 0).moduleId, -1);
  EXPECT_EQ(iop.moduleCount(), 0u);
}

TEST_F(IopEmulatorLoad, ArgumentsReachTheStartFunction) {
  Asm a;
  a.emit(lw(kV0, 5, 0));  // first word of the argument block
  a.emit(nop());
  a.emit(jr(kRa));
  a.emit(addu(kV0, kV0, kA0));  // plus its length
  const uint8_t args[] = {1, 0, 0, 0, 'x'};
  host.writeFile("args.irx", a.image());
  EXPECT_EQ(iop.loadModuleFromPath("host0:args.irx", args, sizeof args).startResult, 6);
  EXPECT_TRUE(impl.memory.allocations().empty());
}

TEST_F(IopEmulatorLoad, LoadsFromEeMemory) {
  const std::vector<uint8_t> image = returning(5);
  std::memcpy(host.ee.data() + 0x4000, image.data(), image.size());
  const IopLoadResult r = iop.loadModuleFromBuffer(0x4000, nullptr, 0);
  EXPECT_EQ(r.startResult, 5);
  EXPECT_EQ(impl.modules.at(r.moduleId).path, "buffer@0x4000");
  host.ee[0x8000] = 0x7F;
  EXPECT_EQ(iop.loadModuleFromBuffer(0x8000, nullptr, 0).moduleId, -1);
}

// bin/NAME.irx, built from guest/iop by the cross toolchain.
std::vector<uint8_t> builtModule(const std::string& name) {
  std::ifstream in(velquor_testing::buildDir() + "/bin/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(IopEmulatorLoad, ToolchainBuiltModuleRuns) {
  if (velquor_testing::builtFile("bin/iop_hello.irx").empty())
    GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/iop_hello.irx");
  const std::vector<uint8_t> image = builtModule("iop_hello.irx");
  ASSERT_FALSE(image.empty());
  load("filler.irx", returning(0, 0x123));  // a base that is not the link address
  const IopLoadResult r = load("iop_hello.irx", image);
  EXPECT_EQ(r.startResult, 0);
  EXPECT_TRUE(host.logContains("1 [IOP printf] hello from an IRX"));
  EXPECT_EQ(impl.modules.at(r.moduleId).base, 0x10200u);
  EXPECT_FALSE(host.logContains("unsupported"));
  EXPECT_FALSE(host.logContains("unhandled"));
}

// Threads, a semaphore, an event flag, a vblank wait and a timer give one
// trace on every run.
TEST_F(IopEmulatorLoad, ThreadedModulePrintsADeterministicTrace) {
  if (velquor_testing::builtFile("bin/iop_threads.irx").empty())
    GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/iop_threads.irx");
  const std::vector<uint8_t> image = builtModule("iop_threads.irx");
  ASSERT_FALSE(image.empty());
  ASSERT_EQ(load("iop_threads.irx", image).startResult, 0);
  iop.advance(8 * 700000);
  std::vector<std::string> trace;
  for (const std::string& line : host.takeLog()) {
    if (line.find("[IOP printf] ") != std::string::npos) trace.push_back(line.substr(line.find("] ") + 2));
  }
  const std::vector<std::string> expected = {
      "start: threads started", "producer: item ready", "consumer: took item", "producer: item ready",
      "consumer: took item",    "producer: item ready", "consumer: took item", "producer: after vblank",
      "consumer: flag set",     "consumer: timer counts",
  };
  EXPECT_EQ(trace, expected);
  EXPECT_GE(iop.cycleCount(), 615014u);
  EXPECT_EQ(iop.threadCount(), 2u);
}

// bin/iop_spu2.irx: SPU2 registers on the bus, a channel-4 DMA whose
// completion line runs the module's interrupt handler.
TEST_F(IopEmulatorLoad, Spu2ModuleMovesTheDmaCounterAndGetsItsInterrupt) {
  if (velquor_testing::builtFile("bin/iop_spu2.irx").empty())
    GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/iop_spu2.irx");
  const std::vector<uint8_t> image = builtModule("iop_spu2.irx");
  ASSERT_FALSE(image.empty());
  const uint64_t before = iop.spu2Stats().dmaBytes;
  ASSERT_EQ(load("iop_spu2.irx", image).startResult, 0);
  EXPECT_EQ(iop.spu2Stats().dmaBytes - before, 512u);
  EXPECT_EQ(impl.memory.read16(0x1F9001AA), 0x2000 + 256);  // the transfer address moved by 256 halfwords
  EXPECT_TRUE(host.logContains("1 [IOP printf] spu2: dma started"));
  EXPECT_FALSE(host.logContains("dma done"));
  iop.advance(8 * 1000);
  EXPECT_TRUE(host.logContains("1 [IOP printf] spu2: dma done"));
}

// bin/iop_cdvd.irx: a disc driver's calls into cdvdman over the virtual disc
// of the host's folder, with callbacks after the calls that caused them.
TEST_F(IopEmulatorLoad, CdvdModuleReadsTheDiscAndHearsItsCallbacks) {
  // Two sectors long, so the edge read of two stays inside the disc.
  std::ofstream(host.root() / "SYSTEM.CNF", std::ios::binary)
      << "BOOT2 = cdrom0:\\SLUS_000.00;1\r\n" << std::string(4000, ' ');
  if (velquor_testing::builtFile("bin/iop_cdvd.irx").empty())
    GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/iop_cdvd.irx");
  const std::vector<uint8_t> image = builtModule("iop_cdvd.irx");
  ASSERT_FALSE(image.empty());
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(load("iop_cdvd.irx", image).startResult, 0);
  iop.advance(8 * 1000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the failed read was out of range: no line
  std::vector<std::string> trace;
  for (const std::string& line : host.takeLog()) {
    if (line.find("[IOP printf] ") != std::string::npos) trace.push_back(line.substr(line.find("] ") + 2));
  }
  // The read's callback falls due while the module still compares the bytes
  // it read; the seek's after the start function has returned.
  const std::vector<std::string> expected = {
      "cdvd: init",         "cdvd: disc ready", "cdvd: flag 0x29", "cdvd: found SYSTEM.CNF", "callback: read",
      "cdvd: read 2 at the edge", "cdvd: 3 do not fit", "cdvd: seek", "start: done", "callback: seek",
  };
  EXPECT_EQ(trace, expected);
}

}  // namespace
}  // namespace halx::iop
