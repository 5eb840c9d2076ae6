// State chunk: layout, byte-identical round trips and refusal of bad payloads.
#include "vu/vif/vif_test_rig.h"
#include "vu/vu_test_rig.h"

namespace halx::vu {
namespace {

std::vector<u8> save(const VectorUnit& vu) {
  std::vector<u8> out;
  vu.saveState(out);
  return out;
}

// Offsets of a few fields in the payload.
constexpr size_t kUnitByte = 4;
constexpr size_t kFlagSlots = 5 + 512 + 64 + 16 + 32 + 8 + 6 + 8 + 1 + 8;
constexpr size_t kVfWriteSlots = kFlagSlots + 8 * 37 + 17 + 2 * 17 + 8 * 30;
constexpr size_t kXgkick = kVfWriteSlots + 16 * 35 + 8 * 22 + 8 * 34;

// The same state in the version-2 layout: the empty FMAC ring and pending
// ACC write that version 3 dropped put back around the retired cycle.
constexpr size_t kRetiredFromEnd = 106, kRingBytes = 8 * 44 + 16 + 8;
std::vector<u8> asVersion2(std::vector<u8> p, u8 ringBusy = 0) {
  const size_t retired = p.size() - kRetiredFromEnd;
  p.insert(p.begin() + static_cast<std::ptrdiff_t>(retired + 8), {ringBusy, 0});
  p.insert(p.begin() + static_cast<std::ptrdiff_t>(retired), kRingBytes, 0);
  writeLe32(p.data(), 2);
  return p;
}

u64 digest(const std::vector<u8>& bytes) {
  u64 h = 0xcbf29ce484222325ull;
  for (u8 b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// The payloads' layout is fixed: digests of a unit with registers set and of
// a VIF1 cut inside a DIRECTHL catch any field that moved, widened or went.
TEST(VuState, PayloadBytesKeepTheirLayout) {
  VectorUnit vu(1);
  for (u32 k = 0; k < 32; ++k)
    for (u32 l = 0; l < 4; ++l) vu.vf[k].lane[l] = k * 16 + l;
  for (int k = 0; k < 16; ++k) vu.vi[k] = k * 3 - 7;
  vu.q = 0x3F800000;
  vu.p = 2;
  vu.i = 3;
  vu.r = 4;
  vu.cycle = 1234;
  // Version 3 only drops the ring, version 2 only appends the cut byte:
  // put back and dropped, with the version word set back to 1, the bytes
  // are the version-1 layout's.
  std::vector<u8> unit = save(vu);
  ASSERT_EQ(unit.size(), 4763u);
  EXPECT_EQ(digest(unit), 0xecfeb60d72d80674ull);
  unit = asVersion2(unit);
  EXPECT_EQ(unit.back(), 0);
  unit.pop_back();
  unit[0] = 1;
  EXPECT_EQ(digest(unit), 0xdfc62d8a7f00e02eull);

  VifRig rig;
  VifStream s;
  s.code(0).code(0).code(0).code(0x51, 0, 3).gifTag(2, true, 0, 1);
  s.word(0).word(0x11111111).word(0x22222222).word(0x33333333);
  rig.run1(s);
  std::vector<u8> vif;
  rig.vif1p->saveState(vif);
  EXPECT_EQ(vif.size(), 59u);
  EXPECT_EQ(digest(vif), 0x0cf8b4ebf159fd45ull);
}

TEST(VuState, IdleUnitPayloadIs4763Bytes) {
  VectorUnit vu(1);
  std::vector<u8> p = save(vu);
  EXPECT_EQ(p.size(), 4763u);
  EXPECT_EQ(readLe32(p.data()), 3u);
  EXPECT_EQ(p.back(), 0);  // not cut by its budget
}

const char* kCountdown =
    "nop | iaddiu vi1, vi0, 300\n"
    "loop: add.xyzw vf2, vf2, vf1 | isubiu vi1, vi1, 1\n"
    " nop | sq.xyzw vf2, 0(vi1)\n"
    " nop | ibgtz vi1, loop\n"
    " nop\n"
    " nop [e]\n"
    " nop\n";

TEST(VuState, CutRunRestoredIntoAFreshUnitFinishesLikeTheWholeRun) {
  VuRig whole(1);
  whole.load(kCountdown);
  whole.setVf(1, 1, 2, 3, 4);
  whole.start();
  ASSERT_FALSE(whole.vu.programCut());

  VuRig cut(1);
  cut.load(kCountdown);
  cut.setVf(1, 1, 2, 3, 4);
  cut.start(0, 700);
  ASSERT_TRUE(cut.vu.programCut());
  std::vector<u8> p = save(cut.vu);
  EXPECT_EQ(p.back(), 1);

  VuRig fresh(1);
  fresh.load(kCountdown);
  fresh.data = cut.data;
  size_t offset = 0;
  ASSERT_TRUE(fresh.vu.loadState(p.data(), p.size(), offset));
  EXPECT_TRUE(fresh.vu.programCut());
  EXPECT_TRUE(fresh.vu.finishMicroprogram(fresh.micro.data(), 16384, fresh.data.data(), 16384, &fresh.host, 700));
  EXPECT_EQ(fresh.vu.cycle, whole.vu.cycle);
  EXPECT_EQ(fresh.vu.pc, whole.vu.pc);
  for (int n = 0; n < 32; ++n) EXPECT_EQ(fresh.vu.vf[n], whole.vu.vf[n]) << n;
  EXPECT_EQ(fresh.data, whole.data);

  // A version-2 payload loads into the same state and saves back as the
  // version-3 bytes; one whose FMAC ring is busy is refused.
  VectorUnit older(1);
  std::vector<u8> v2 = asVersion2(p);
  offset = 0;
  ASSERT_TRUE(older.loadState(v2.data(), v2.size(), offset));
  EXPECT_EQ(offset, v2.size());
  EXPECT_EQ(save(older), p);
  std::vector<u8> busy = asVersion2(p, 1);
  offset = 0;
  EXPECT_FALSE(older.loadState(busy.data(), busy.size(), offset));

  // A version-1 payload (no cut byte) loads with the flag clear.
  std::vector<u8> v1 = asVersion2(p);
  v1.pop_back();
  writeLe32(v1.data(), 1);
  VectorUnit old(1);
  offset = 0;
  ASSERT_TRUE(old.loadState(v1.data(), v1.size(), offset));
  EXPECT_EQ(offset, v1.size());
  EXPECT_FALSE(old.programCut());
}

// A unit cut by its budget in the middle of a long XGKICK.
void runIntoTransfer(VuRig& rig) {
  u64 tag = 40 | (1ull << 15) | (1ull << 60);
  rig.writeQuad(0, static_cast<u32>(tag), static_cast<u32>(tag >> 32), 0, 0);
  for (u32 n = 1; n <= 40; ++n) rig.writeQuad(n, n, n * 3, n * 5, n * 7);
  rig.load("nop | xgkick vi0\n mul.xyzw vf3, vf1, vf2 | iaddiu vi5, vi0, 9\n nop [e]\n nop\n");
  rig.setVf(1, 2, 3, 4, 5);
  rig.setVf(2, 1.5f, 1.5f, 1.5f, 1.5f);
  rig.start(0, 2);
}

TEST(VuState, MidTransferRoundTripIsByteIdenticalAndResumes) {
  VuRig a(1);
  runIntoTransfer(a);
  ASSERT_TRUE(a.vu.xgkickActive);
  ASSERT_TRUE(a.vu.programCut());
  std::vector<u8> first = save(a.vu);
  EXPECT_GT(first.size(), 5141u);

  VuRig b(1);
  b.data = a.data;
  b.micro = a.micro;
  b.generation += 1;
  size_t offset = 0;
  ASSERT_TRUE(b.vu.loadState(first.data(), first.size(), offset));
  EXPECT_EQ(offset, first.size());
  EXPECT_EQ(save(b.vu), first);

  a.resume();
  b.resume();
  ASSERT_EQ(a.packets.size(), 1u);
  ASSERT_EQ(b.packets.size(), 1u);
  EXPECT_EQ(a.packets[0], b.packets[0]);
  EXPECT_EQ(a.packets[0].size(), 41u * 16);
  EXPECT_EQ(save(a.vu), save(b.vu));
  EXPECT_EQ(b.vu.vi[5], 9);
}

TEST(VuState, RefusesBadPayloadsAndLeavesTheUnitUnchanged) {
  VuRig src(1);
  runIntoTransfer(src);
  const std::vector<u8> good = save(src.vu);
  auto patched = [&](size_t at, u8 value) {
    std::vector<u8> p = good;
    p[at] = value;
    return p;
  };
  auto put32 = [&](size_t at, u32 value) {
    std::vector<u8> p = good;
    writeLe32(p.data() + at, value);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<u8> bytes;
  } cases[] = {
      {"version", put32(0, 4)},
      {"cut byte 2", patched(good.size() - 1, 2)},
      {"other unit", patched(kUnitByte, 0)},
      {"truncated", std::vector<u8>(good.begin(), good.end() - 1)},
      {"bool byte 2", patched(5 + 512 + 64 + 16 + 32 + 8, 2)},
      {"vf register 32", patched(kVfWriteSlots + 8 + 8 + 16, 32)},
      {"vf mask 16", patched(kVfWriteSlots + 8 + 8 + 16 + 1, 16)},
      {"busy flag without its mask bit", patched(kVfWriteSlots + 15 * 35 + 34, 1)},
      {"xgkick copied past the buffer", put32(kXgkick + 2 + 8, 0x10010)},
      {"xgkick length above 64 KiB", put32(kXgkick + 2 + 20 + 8, 65537)},
  };
  VuRig dst(1);
  dst.setVf(7, 1, 2, 3, 4);
  const std::vector<u8> before = save(dst.vu);
  for (const Case& c : cases) {
    size_t offset = 0;
    EXPECT_FALSE(dst.vu.loadState(c.bytes.data(), c.bytes.size(), offset)) << c.name;
    EXPECT_EQ(offset, 0u) << c.name;
    EXPECT_EQ(save(dst.vu), before) << c.name;
  }
  VectorUnit vu0(0);
  size_t offset = 0;
  EXPECT_FALSE(vu0.loadState(good.data(), good.size(), offset));
  EXPECT_FALSE(vu0.loadState(nullptr, 4, offset));
}

TEST(VuState, FarFutureDueCycleIsRefused) {
  VuRig src(1);
  src.load("add.xyzw vf1, vf1, vf1 [e]\n nop\n");
  src.start(0, 1);  // cut with the write still queued
  ASSERT_NE(src.vu.vfWriteSlotsBusy, 0u);
  std::vector<u8> p = save(src.vu);
  // Slot 0's due cycle far ahead would stall a drain forever.
  u64 far = 1ull << 40;
  std::memcpy(p.data() + kVfWriteSlots, &far, 8);
  VectorUnit vu(1);
  size_t offset = 0;
  EXPECT_FALSE(vu.loadState(p.data(), p.size(), offset));
}

}  // namespace
}  // namespace halx::vu
