// The front object: RPC routing (IRX servers first, then the active host
// service), module loads real and host-emulated, diagnostics and "IOP0".
#include "iop/iop_core.h"

#include <gtest/gtest.h>

#include "iop/emu/iop_emulator_test_fixture.h"
#include "iop/iop_services_test_support.h"

namespace halx::iop {
namespace {

using test::ServiceHost;

constexpr uint32_t kRecv = 0x3000;

class IopCoreTest : public ::testing::Test {
 protected:
  SifRpcReply call(uint32_t sid, uint32_t function, uint32_t rsize = 16) {
    SifRpcRequest r;
    r.sid = sid;
    r.rpcNumber = function;
    r.recv = kRecv;
    r.rsize = rsize;
    return core->callRpc(r);
  }
  // The front object's own lines; the emulator logs its failed opens too.
  std::vector<std::string> coreLines() {
    // takeLog() hands over the lines since its last call, so each use of this helper sees only
    // newer ones.
    std::vector<std::string> out;
    for (std::string& line : host.takeLog())
      if (line.find("[IOP:") != std::string::npos) out.push_back(std::move(line));
    return out;
  }
  IopLoadResult load(const char* path) { return core->loadModule(path, nullptr, 0); }
  std::vector<uint8_t> saved() {
    std::vector<uint8_t> out;
    core->saveState(out);
    return out;
  }

  // Must stay before core, which keeps a reference to it: members are built in order and destroyed
  // in reverse.
  ServiceHost host;
  std::unique_ptr<IopCore> core = IopCore::make(host);
};

TEST_F(IopCoreTest, ServicesAnswerOnlyOnceTheirModuleLoaded) {
  EXPECT_FALSE(call(0x80000400, 254).handled);
  EXPECT_FALSE(call(0x80001300, 0x80001363).handled);
  EXPECT_FALSE(core->hasRpcServer(0x80000400));

  const IopLoadResult mcserv = load("cdrom0:\\MODULES\\MCSERV.IRX;1");
  EXPECT_EQ(mcserv.moduleId, 0x40000000);
  EXPECT_EQ(mcserv.startResult, 0);
  EXPECT_EQ(coreLines(), std::vector<std::string>{"1 [IOP:HLE] fallback module='cdrom0:\\MODULES\\MCSERV.IRX;1' "
                                                     "physical IRX unavailable; using registered HLE provider"});
  // Both MCSERV ids go live with one load while DBCMAN's stays unknown, as activity is decided per
  // service.
  EXPECT_TRUE(core->hasRpcServer(0x80000400));
  EXPECT_TRUE(core->hasRpcServer(0x80000480));
  EXPECT_FALSE(core->hasRpcServer(0x80001300));
  const SifRpcReply reply = call(0x80000480, 254);
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(reply.replyAddress, kRecv);
  EXPECT_EQ(host.word(kRecv + 4), 0x205u);

  EXPECT_EQ(load("cdrom0:\\MODULES\\DBCMAN.IRX;1").moduleId, 0x40000000 + 1);
  EXPECT_TRUE(call(0x80001300, 0x80001363).handled);
  EXPECT_EQ(host.word(kRecv), 0x310u);
  EXPECT_EQ(host.word(kRecv + 12), 0x310u);
}

TEST_F(IopCoreTest, RomModulesNeverTryARealLoadAndShareTheirId) {
  const IopLoadResult first = load("rom0:SIO2MAN");
  EXPECT_EQ(first.moduleId, 0x40000000);
  EXPECT_TRUE(coreLines().empty());
  // The second load finds the entry, returns its id and raises refCount to 2; the emulator's own
  // count of 0 below shows that no IRX was loaded.
  EXPECT_EQ(load("rom0:SIO2MAN").moduleId, 0x40000000);
  ASSERT_NE(core->moduleEntry(0x40000000), nullptr);
  EXPECT_EQ(core->moduleEntry(0x40000000)->refCount, 2u);
  EXPECT_EQ(core->moduleEntry(0x40000000)->physical, 0);
  EXPECT_EQ(core->loadCount("sio2man"), 2u);
  EXPECT_EQ(core->emulator().moduleCount(), 0u);
}

TEST_F(IopCoreTest, FailuresAreLoggedOncePerPathAndCappedAt32) {
  EXPECT_EQ(load("cdrom0:\\MODULES\\FOO.IRX").moduleId, -1);
  EXPECT_EQ(load("cdrom0:\\MODULES\\FOO.IRX").moduleId, -1);
  const auto log = coreLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "2 [IOP:load-failed] module='cdrom0:\\MODULES\\FOO.IRX' no HLE provider accepted the module; "
                    "physical IRX was not loaded");
  // An unusable device returns early, so it neither logs nor takes one of the 32 slots.
  const IopLoadResult unusable = load("mc1:/x.irx");
  EXPECT_EQ(unusable.moduleId, -1);
  EXPECT_EQ(unusable.handled, 1);
  EXPECT_TRUE(coreLines().empty());

  for (int k = 0; k < 40; ++k) load(("cdrom0:\\BAD" + std::to_string(k) + ".IRX").c_str());
  // FOO.IRX holds the first slot, so of the 40 new paths 32 - 1 = 31 are recorded and logged; the
  // other nine leave no trace.
  EXPECT_EQ(coreLines().size(), 31u);
  EXPECT_EQ(core->debugSnapshot().diagnostics.size(), 32u);
  core->reset();
  EXPECT_TRUE(core->debugSnapshot().diagnostics.empty());
  load("cdrom0:\\MODULES\\FOO.IRX");
  EXPECT_EQ(coreLines().size(), 1u);
}

TEST_F(IopCoreTest, RealIrxLoadsAreRecordedAsPhysical) {
  host.writeFile("libsd.irx", test::returning(0));
  const IopLoadResult r = load("host0:libsd.irx");
  // Real modules are numbered from 1, well apart from the host-emulated ids that start at
  // 0x40000000.
  EXPECT_EQ(r.moduleId, 1);
  ASSERT_NE(core->moduleEntry(1), nullptr);
  EXPECT_EQ(core->moduleEntry(1)->physical, 1);
  EXPECT_EQ(core->moduleEntry(1)->name, "libsd");
  EXPECT_TRUE(core->hasRpcServer(0x80000701));
  coreLines();
  EXPECT_TRUE(call(0x80000701, 0x8010).handled);
  ASSERT_EQ(host.notices.size(), 1u);
}

TEST_F(IopCoreTest, ResetForgetsModulesAndServices) {
  load("rom0:MCSERV");
  // Drops the card operations recorded so far, so the one counted below comes from the reset.
  host.cardOps.clear();
  core->reset();
  EXPECT_FALSE(core->hasRpcServer(0x80000400));
  EXPECT_EQ(core->moduleEntry(0x40000000), nullptr);
  ASSERT_EQ(host.cardOps.size(), 1u) << "MCSERV's reset initialises the cards";
  EXPECT_EQ(load("rom0:PADMAN").moduleId, 0x40000000);
}

TEST_F(IopCoreTest, SnapshotListsServicesInOrder) {
  load("rom0:DBCMAN");
  const IopDebugSnapshot s = core->debugSnapshot();
  // Inactive services are listed as well, in the order State creates them. Their ids come from the
  // service itself, so libsd shows its id although the map lacks it.
  ASSERT_EQ(s.services.size(), 3u);
  EXPECT_EQ(s.services[0].name, "MCSERV");
  EXPECT_FALSE(s.services[0].active);
  EXPECT_EQ(s.services[1].name, "dbcman");
  EXPECT_TRUE(s.services[1].active);
  EXPECT_EQ(s.services[1].stats.size(), 4u);
  EXPECT_EQ(s.services[2].sids, std::vector<uint32_t>{0x80000701});
  EXPECT_TRUE(core->sidMapError().empty());
}

// The refused cases fail in different ways: 0x20000000 and 0xC0000000 lie in other segments;
// 0x1F800000 and 0x9FC00000 pass that test, but their physical addresses 0x1F800000 and 0x1FC00000
// are beyond RAM; 0x801FFFFF has room for one byte, not two.
TEST(IopCoreRange, IopRamWindows) {
  struct Case {
    uint32_t address;
    uint64_t length;
    bool valid;
  } cases[] = {
      {0x801FFFFF, 1, true},   {0x801FFFFF, 2, false}, {0x00200000, 0, false}, {0, 0x200000, true},
      {0, 0x200001, false},    {0xA01FFFFC, 4, true},  {0xA0200000, 0, false}, {0x20000000, 0, false},
      {0xC0000000, 0, false},  {0x1F800000, 4, false}, {0x9FC00000, 4, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IopCore::isValidIopRange(c.address, c.length), c.valid) << std::hex << c.address << " " << c.length;
}

TEST_F(IopCoreTest, StateRoundTripsByteIdentically) {
  // The same module twice, a fallback and a real IRX give the registry a count above one and both
  // values of the physical flag.
  load("rom0:SIO2MAN");
  load("rom0:SIO2MAN");
  load("cdrom0:\\MODULES\\MCSERV.IRX;1");
  host.writeFile("a.irx", test::returning(0));
  load("host0:a.irx");
  const std::vector<uint8_t> first = saved();

  // A fresh core on a host that was never given a.irx, so the modules it saves have to come from
  // the chunk.
  ServiceHost otherHost;
  auto other = IopCore::make(otherHost);
  size_t position = 0;
  ASSERT_TRUE(other->loadState(first.data(), first.size(), position));
  EXPECT_EQ(position, first.size());
  std::vector<uint8_t> second;
  other->saveState(second);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(other->hasRpcServer(0x80000400)) << "the service map follows the loaded registry";
  EXPECT_EQ(other->moduleEntry(0x40000000)->refCount, 2u);
}

TEST_F(IopCoreTest, BadStateChangesNothing) {
  load("rom0:SIO2MAN");
  const std::vector<uint8_t> good = saved();
  // The core now holds other modules than the chunk, so a partly applied load would show in
  // saved().
  core->reset();
  load("rom0:PADMAN");
  load("rom0:MCSERV");
  const std::vector<uint8_t> before = saved();

  auto refused = [&](std::vector<uint8_t> bytes, const char* what) {
    size_t position = 0;
    EXPECT_FALSE(core->loadState(bytes.data(), bytes.size(), position)) << what;
    EXPECT_EQ(position, 0u) << what;
    EXPECT_EQ(saved(), before) << what;
  };
  // Every prefix through the registry, then a spread over the emulator's megabytes.
  std::vector<size_t> cuts;
  // The registry ends at byte 74 (registryEnd below), so cuts of 0 to 95 bytes cover it whole and
  // the first bytes of the emulator's block.
  for (size_t n = 0; n < 96; ++n) cuts.push_back(n);
  for (size_t k = 1; k < 8; ++k) cuts.push_back(good.size() * k / 8);
  cuts.push_back(good.size() - 1);
  for (size_t n : cuts) refused(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), "truncated");

  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  // Layout: core version, registry version, next id, N, {id, len, "sio2man", refCount, physical}, M, ...
  refused(patched(0, 2), "core version");
  refused(patched(4, 2), "registry version");
  // Offset 12 is N, after the core version at 0, registry version at 4 and next id at 8. The entry
  // follows with its id at 16, name length at 20 and name at 24.
  refused(patched(12, 0x4001), "entry count");
  refused(patched(20, 4097), "name length");
  std::vector<uint8_t> badFlag = good;
  // The name starts at 24; its 7 bytes and the 4-byte refCount put the flag at 35. The value 2 is
  // neither physical nor host-emulated.
  badFlag[24 + 7 + 4] = 2;
  refused(badFlag, "physical flag");
  // The registry parses; the emulator's block after it does not.
  // core version, then the registry: 3 words, one entry of 20 bytes, 1 word, 15 bytes, 1 word, 15 bytes.
  constexpr size_t registryEnd = 4 + 12 + 20 + 4 + 15 + 4 + 15;
  // Here the registry has already parsed into the staged copy, so the check would fail if
  // loadState() committed it before the emulator accepted its block.
  refused(patched(registryEnd, 99), "emulator version");
}

}  // namespace
}  // namespace halx::iop
