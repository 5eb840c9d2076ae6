// The runtime's VIF1 path: a VIF1 stream through PS2Memory uploads a
// microprogram and vertices, VU1 transforms them and XGKICKs GS packets
// down GIF path 1 into the GS front end's sink.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/ps2_runtime.h"
#include "runtime/vu1_binding.h"
#include "vu/vif/vif_test_rig.h"
#include "vu/vu_asm.h"
#include "vu/vu_transform_program.h"

namespace halx::vu {
namespace {

TEST(RuntimeVif1, StreamDrivesVu1ToGifPackets) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ASSERT_TRUE(rt.syncCoreSubsystems());
  ASSERT_TRUE(rt.vif1CommandRunner);
  std::vector<std::vector<u8>> packets;
  GifPaths::Sink frontEnd = rt.gif().sink();
  rt.gif().connect([&](const u8* d, u32 n) {
    packets.emplace_back(d, d + n);
    if (frontEnd) frontEnd(d, n);
  });

  VuAsmResult prog = assembleVu(kTransformProgram);
  ASSERT_TRUE(prog.error.empty()) << prog.error;
  VifStream s;
  s.code(0x4A, static_cast<u32>(prog.bytes.size() / 8), 0);  // MPG
  s.bytes.insert(s.bytes.end(), prog.bytes.begin(), prog.bytes.end());
  s.code(0x01, 0, 0x0101);  // STCYCL
  s.code(0x6C, 4, 0);       // the matrix: scale 2, translate (10, 20, 30)
  for (float v : {2.f, 0.f, 0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 0.f, 0.f, 2.f, 0.f, 10.f, 20.f, 30.f, 1.f})
    s.word(floatToBits(v));
  s.code(0x30).word(0).word(0).word(0).word(0x3F800000);  // STROW: w = 1
  s.code(0x03, 0, 0x100).code(0x02, 0, 0x80);            // BASE, OFFSET
  const u32 count = 3;
  const u64 tag = count | (1ull << 15) | (1ull << 60);
  s.code(0x05, 0, 0).code(0x6C, 2, 0x8000).word(count).word(0).word(0).word(0);
  s.word(static_cast<u32>(tag)).word(static_cast<u32>(tag >> 32)).word(5).word(0);
  s.code(0x05, 0, 1).code(0x68, count, 0x8000 | 2);
  for (u32 n = 0; n < count; ++n) s.word(floatToBits(1.f + n)).word(floatToBits(2.f * (1 + n))).word(floatToBits(3.f));
  s.code(0x14, 0, 0);  // MSCAL
  rt.runVif1Commands(s.bytes.data(), static_cast<u32>(s.bytes.size()));

  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].size(), 16u * (count + 1));
  const u8* q = packets[0].data() + 16;
  EXPECT_EQ(readLe32(q), static_cast<u32>((2 * 1.f + 10) * 16));  // x' = 2x + 10 in 12.4
  EXPECT_EQ(readLe32(q + 4), static_cast<u32>((2 * 2.f + 20) * 16));
}

// The packets of one flush reach the GS front end in path order: a path-3
// packet queued while VIF1 sends a DIRECTHL packet goes after it, unless it
// is an image transfer, which overtakes DIRECTHL (and only DIRECTHL, so the
// binding must pass the flag on).
TEST(RuntimeGifPaths, Path3QueuedDuringDirectHlIsDeliveredAfterIt) {
  constexpr u32 kDirect = 0x50, kDirectHl = 0x51, kPacked = 0, kImage = 2;
  struct Case {
    const char* name;
    u32 vifCommand;
    u32 path3Flg;
    bool path3First;
  } cases[] = {
      {"PACKED behind DIRECTHL", kDirectHl, kPacked, false},
      {"IMAGE overtakes DIRECTHL", kDirectHl, kImage, true},
      {"IMAGE stays behind DIRECT", kDirect, kImage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PS2Runtime rt;
    ASSERT_TRUE(rt.PS2Memory::initialize());
    ASSERT_TRUE(rt.syncCoreSubsystems());
    std::vector<u8> paths;  // 2 or 3 per delivered packet, told apart by size
    GifPaths::Sink frontEnd = rt.gif().sink();
    ASSERT_TRUE(frontEnd);
    rt.gif().connect([&](const u8* d, u32 n) {
      paths.push_back(n == 48 ? 3 : 2);
      frontEnd(d, n);
    });

    VifStream path3;
    path3.gifTag(2, true, c.path3Flg, 1).quads(2, 0x33);
    rt.gif().queuePath3(path3.bytes.data(), u32(path3.bytes.size()));
    VifStream path2;
    path2.code(0).code(0).code(0).code(c.vifCommand, 0, 2).gifTag(1, true, kPacked, 1).quads(1, 0x22);
    rt.runVif1Commands(path2.bytes.data(), u32(path2.bytes.size()));

    const std::vector<u8> expected = c.path3First ? std::vector<u8>{3, 2} : std::vector<u8>{2, 3};
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(rt.gif().arbiter().queue.empty());
  }
}

// VCALLMS from translated code reaches VU0: the context's registers go in,
// the microprogram runs to its end, the results come back.
TEST(RuntimeVu0, CallMicroProgramRunsOnTheVu0Unit) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ASSERT_TRUE(rt.syncCoreSubsystems());
  ASSERT_NE(rt.vu0(), nullptr);
  VuAsmResult prog = assembleVu(R"(
      add.xyz vf3, vf1, vf2 | nop
      nop | nop [e]
      nop | nop
  )");
  ASSERT_TRUE(prog.error.empty()) << prog.error;
  std::memcpy(rt.vu0Micro() + 0x40, prog.bytes.data(), prog.bytes.size());
  rt.noteVu0MicroWrite();
  R5900Context ctx;
  ctx.reset();
  const float a[4] = {1, 2, 3, 0}, b[4] = {10, 20, 30, 0};
  std::memcpy(ctx.vf[1].f, a, 16);
  std::memcpy(ctx.vf[2].f, b, 16);
  rt.vu0CallMicroProgram(rt.rdram(), &ctx, 0x40);
  EXPECT_EQ(ctx.vf[3].f[0], 11.0f);
  EXPECT_EQ(ctx.vf[3].f[1], 22.0f);
  EXPECT_EQ(ctx.vf[3].f[2], 33.0f);
  EXPECT_EQ(ctx.vf[0].w[3], 0x3F800000u);  // VF0 reads (0, 0, 0, 1) afterwards
}

// A program longer than one 4096-cycle slice runs to its stop, and a start
// beyond the micro memory wraps like the unit's pc.
TEST(RuntimeVu0, CallMicroProgramFinishesACutProgram) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ASSERT_TRUE(rt.syncCoreSubsystems());
  VuAsmResult prog = assembleVu(R"(
            nop | iaddiu vi1, vi0, 3000
      loop: nop | isubiu vi1, vi1, 1
            nop | iaddiu vi2, vi2, 1
            nop | ibgtz vi1, loop
            nop
            nop | nop [e]
            nop
  )");
  ASSERT_TRUE(prog.error.empty()) << prog.error;
  std::memcpy(rt.vu0Micro() + 0x80, prog.bytes.data(), prog.bytes.size());
  rt.noteVu0MicroWrite();
  R5900Context ctx;
  ctx.reset();
  rt.vu0CallMicroProgram(rt.rdram(), &ctx, 0x1080);
  EXPECT_EQ(ctx.vi[2], 3000u);
  EXPECT_EQ(ctx.vi[1], 0u);
}

// VIF0 uploads a program by MPG and starts it by MSCAL on the kicking
// thread's VU0 registers; MSCNT resumes where it stopped.
TEST(RuntimeVu0, Vif0StartsMicroprograms) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ASSERT_TRUE(rt.syncCoreSubsystems());
  VuAsmResult prog = assembleVu(R"(
      add.xyzw vf3, vf1, vf2 | iaddiu vi1, vi1, 1
      nop | nop [e]
      nop | nop
      nop | iaddiu vi2, vi1, 10 [e]
      nop | nop
  )");
  ASSERT_TRUE(prog.error.empty()) << prog.error;
  std::vector<u8> stream;
  auto word = [&](u32 w) {
    for (int k = 0; k < 4; ++k) stream.push_back(static_cast<u8>(w >> (8 * k)));
  };
  word((0x4Au << 24) | (static_cast<u32>(prog.bytes.size() / 8) << 16) | 0x10);  // MPG at 0x80
  stream.insert(stream.end(), prog.bytes.begin(), prog.bytes.end());
  word((0x14u << 24) | 0x10);  // MSCAL 0x80
  word(0x17u << 24);           // MSCNT: on from pair 3
  R5900Context& ctx = rt.bootContext();
  const float a[4] = {1, 2, 3, 4}, b[4] = {10, 20, 30, 40};
  std::memcpy(ctx.vf[1].f, a, 16);
  std::memcpy(ctx.vf[2].f, b, 16);
  rt.vif0CommandRunner(rt, stream.data(), static_cast<u32>(stream.size()));
  EXPECT_EQ(ctx.vf[3].f[3], 44.0f);
  EXPECT_EQ(ctx.vi[1], 1u);
  EXPECT_EQ(ctx.vi[2], 11u);
  EXPECT_EQ(ctx.vuTpc, 0x80u + 5 * 8);
}

}  // namespace
}  // namespace halx::vu
