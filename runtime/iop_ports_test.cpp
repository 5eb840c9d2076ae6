// The runtime's IOP side: made once with the runtime, clocked by the
// kernel's batches, reset by a run, loaded through the SDK's module port and
// heard through the audio source.
#include <gtest/gtest.h>

#include <vector>

#include "iop/iop_core.h"
#include "runtime/iop_ports.h"
#include "runtime/ps2_runtime.h"

namespace {

TEST(RuntimeIop, IsBuiltWithTheRuntimeAndFeedsTheAudioSource) {
  PS2Runtime rt;
  // The adapter answers IOP memory through the core it was built with.
  const u32 word = 0x5A5AC3C3u;
  ASSERT_TRUE(rt.iopHostAdapter().writeIopMemory(0x100000, &word, sizeof word));
  u32 back = 0;
  ASSERT_TRUE(rt.iopCore().readIopMemory(0x100000, &back, sizeof back));
  EXPECT_EQ(back, word);
  EXPECT_EQ(rt.audioSource(), &rt.iopAudio());
  EXPECT_EQ(rt.audioSource()->queuedFrames(), 0u);
  // The kernel's batches carry their remainder: 2 x (8000 + 5) EE cycles are 2001 IOP cycles.
  rt.kernelBinding().runIop(8005);
  rt.runIop(8005);
  EXPECT_EQ(rt.iopCore().debugSnapshot().cycle, 2001u);
  rt.runIop(8 * 768 * 4);
  EXPECT_EQ(rt.audioSource()->queuedFrames(), rt.iopCore().queuedSpu2Frames());
  std::vector<int16_t> frames(2 * 4);
  EXPECT_EQ(rt.audioSource()->pullFrames(frames.data(), 4), 4u);
  EXPECT_EQ(rt.audioSource()->stats().activeVoices, rt.iopCore().spu2Stats().activeVoices);
}

TEST(RuntimeIop, ModuleLoadsGoThroughTheCoreAndAResetForgetsThem) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  RuntimeIopModules& port = rt.iopModules();
  const auto [accepted, id] = port.loadModule("rom0:SIO2MAN", nullptr, 0);
  EXPECT_TRUE(accepted);
  EXPECT_GE(id, 1);
  EXPECT_EQ(rt.iopCore().loadCount("sio2man"), 1u);
  EXPECT_FALSE(rt.iopCore().hasRpcServer(0x80001300));
  EXPECT_GE(port.loadModule("cdrom0:\\MODULES\\DBCMAN.IRX;1", nullptr, 0).second, 1);
  EXPECT_TRUE(rt.iopCore().hasRpcServer(0x80001300));
  rt.iopCore().reset();
  EXPECT_EQ(rt.iopCore().loadCount("sio2man"), 0u);
  EXPECT_FALSE(rt.iopCore().hasRpcServer(0x80001300));
  EXPECT_FALSE(port.loadModuleBuffer(0x40000000, nullptr, 0).second >= 1);
}

TEST(RuntimeIop, IopMemoryForwardersKeepToTheTwoMegabytes) {
  PS2Runtime rt;
  const u8 bytes[4] = {1, 2, 3, 4};
  u8 back[4] = {};
  EXPECT_TRUE(rt.iopCore().writeIopMemory(0x801FFFFC, bytes, 4));
  EXPECT_TRUE(rt.iopCore().readIopMemory(0x001FFFFC, back, 4));
  EXPECT_EQ(back[3], 4);
  EXPECT_FALSE(rt.iopCore().writeIopMemory(0x001FFFFD, bytes, 4));
  EXPECT_FALSE(halx::iop::IopCore::isValidIopRange(0x40000000, 4));
  EXPECT_TRUE(halx::iop::IopCore::isValidIopRange(0xA0000000, 0x200000));
  EXPECT_TRUE(rt.iopCore().clearIopMemory(0x001FFFFC, 4));
  EXPECT_TRUE(rt.iopCore().readIopMemory(0x001FFFFC, back, 4));
  EXPECT_EQ(back[3], 0);
  const u32 block = rt.iopCore().allocateIopMemory(100, 64);
  EXPECT_NE(block, 0u);
  EXPECT_EQ(block % 64, 0u);
  EXPECT_TRUE(rt.iopCore().freeIopMemory(block));
  EXPECT_FALSE(rt.iopCore().freeIopMemory(block));
}

}  // namespace
