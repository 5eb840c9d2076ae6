/*
 * Checks that the state of the GS front end, the CPU renderer and the GIF arbiter survives save,
 * load and save byte for byte, that damaged blobs are refused, and that the arbiter delivers
 * packets in the right order. Overloads of save turn each object into bytes, and small load
 * wrappers reduce the differing load calls to a bool, so expectRefusals can serve all three.
 * Sources and targets usually start from different contents, so that a field left out of a load
 * shows up. Many tests patch fixed byte offsets, which must follow any change of the saved layout.
 */
#include "gs/gif_arbiter.h"
#include "gs/gs_front_end.h"
#include "gs/gs_recording_backend.h"
#include "gs/cpu/gs_test_support.h"

#include <gtest/gtest.h>

namespace {

std::vector<u8> save(GSFrontEnd& fe) {
  std::vector<u8> out;
  fe.saveState(out);
  return out;
}
std::vector<u8> save(GSCpuBackend& b) {
  std::vector<u8> out;
  b.saveState(out);
  return out;
}
std::vector<u8> save(const GifArbiter& a) {
  std::vector<u8> out;
  a.saveState(out);
  return out;
}

// Refuses every truncated prefix and the given corruptions without change.
template <typename Target, typename Load>
void expectRefusals(Target& target, const std::vector<u8>& blob, Load load,
                    const std::vector<std::pair<size_t, u8>>& corruptions) {
  // A snapshot of the saved form; comparing it at the end shows that no refused load left a
  // partial change.
  const std::vector<u8> before = save(target);
  // Starts with the empty prefix and stops one byte short of the whole blob, which would be valid.
  for (size_t n = 0; n < blob.size(); ++n) {
    std::vector<u8> prefix(blob.begin(), blob.begin() + n);
    ASSERT_FALSE(load(target, prefix)) << "prefix of " << n << " bytes";
  }
  // Each corruption gets a fresh copy, so every refusal is due to a single bad byte.
  for (auto [at, value] : corruptions) {
    std::vector<u8> bad = blob;
    bad[at] = value;
    EXPECT_FALSE(load(target, bad)) << "byte " << at << " = " << int(value);
  }
  EXPECT_EQ(save(target), before);
}

// Fills a front end with values that depend on the seed. The memory and the privileged block are
// declared before fe, which is given pointers to them, so they are destroyed after it.
struct StatefulFrontEnd {
  std::vector<u8> vram = std::vector<u8>(GS_LOCAL_MEMORY_BYTES, 0);
  u64 priv[20] = {};
  GSFrontEnd fe{std::make_unique<GSCpuBackend>()};
  explicit StatefulFrontEnd(u32 seed) {
    fe.initialize(vram.data(), u32(vram.size()), priv);
    for (u8 address : {0x06, 0x07, 0x08, 0x14, 0x18, 0x1C, 0x3B, 0x3D, 0x40, 0x42, 0x47, 0x4A, 0x4C, 0x4F, 0x50,
                       0x51, 0x52, 0x22, 0x44, 0x45, 0x46, 0x49, 0x1B})
      fe.writeRegisterLocked(address, 0x0123456789ABCDEFull * seed + address);
    // Type 3 needs three vertices and just two follow, so the queue is saved half full. Writing
    // PRIM first also empties the queue.
    fe.writeRegisterLocked(0x00, 3);
    fe.writeRegisterLocked(0x01, 0x3F80000011223344ull * seed);
    // X is 0x0010 and Y is 0x0020, which is pixel 1, 2; Z lies just under the 32-bit limit.
    fe.writeRegisterLocked(0x05, u64(0xFFFFFFF0u + seed) << 32 | 0x00200010);
    fe.writeRegisterLocked(0x05, 0x00400030);
    // A pending readback nested in the backend's state.
    fe.writeRegisterLocked(0x50, 0);
    fe.writeRegisterLocked(0x51, 0);
    // 3 x 2 pixels of PSMCT32 at 4 bytes each leave 24 bytes waiting to be read.
    fe.writeRegisterLocked(0x52, 3 | u64(2) << 32);
    fe.writeRegisterLocked(0x53, 1);
  }
};

bool loadFrontEnd(GSFrontEnd& fe, const std::vector<u8>& blob) {
  u64 pos = 0;
  return fe.loadState(blob.data(), blob.size(), pos);
}

TEST(GsFrontEndState, SaveLoadSaveIsByteIdentical) {
  StatefulFrontEnd a(1), b(2);
  const std::vector<u8> blob = save(a.fe);
  u64 pos = 0;
  ASSERT_TRUE(b.fe.loadState(blob.data(), blob.size(), pos));
  EXPECT_EQ(pos, blob.size());
  EXPECT_EQ(save(b.fe), blob);
  // Exact equality shows that Z was saved at full precision; as a float it would have become
  // 4294967296.
  EXPECT_EQ(b.fe.queuedVertex(0).z, double(0xFFFFFFF1u));
  EXPECT_EQ(b.fe.backendPointer()->getTransferStatus().remainingReadback, 24u);
}

TEST(GsFrontEndState, RefusesTruncationsAndBadFields) {
  StatefulFrontEnd a(1), b(2);
  const std::vector<u8> blob = save(a.fe);
  // Byte 561 is the vertex count: 7 is refused here, while FlagsAndLimits loads 6.
  expectRefusals(b.fe, blob, loadFrontEnd,
                 {{0, 'X'}, {4, 2}, {218, 8}, {227, 9}, {561, 7}, {600, 'X'} /* nested GCPU magic */});
  // A nested block shorter than its declared length: refused, backend untouched.
  std::vector<u8> padded = blob;
  u32 length;
  std::memcpy(&length, padded.data() + 592, 4);
  // The length grows by one and a byte is appended, so the outer sizes still agree. Only the
  // nested block, which then ends a byte before its declared size, can cause the refusal.
  ++length;
  std::memcpy(padded.data() + 592, &length, 4);
  padded.push_back(0);
  // Gives the target a 5 x 1 readback, 20 bytes instead of the blob's 24, so that a backend
  // changed by the refused load would differ from the snapshot.
  b.fe.writeRegisterLocked(0x52, 5 | u64(1) << 32);
  b.fe.writeRegisterLocked(0x53, 1);
  const std::vector<u8> backendBefore = save(*dynamic_cast<GSCpuBackend*>(b.fe.backendPointer()));
  EXPECT_FALSE(loadFrontEnd(b.fe, padded));
  EXPECT_EQ(save(*dynamic_cast<GSCpuBackend*>(b.fe.backendPointer())), backendBefore);
  // A nested length larger than what follows.
  std::vector<u8> bad = blob;
  // The nested block is 1109 + 24 = 1133 bytes, or 0x46D. Setting the low byte to 0xFF declares
  // 0x4FF, 1279 bytes, more than the blob holds.
  bad[592] = 0xFF;
  EXPECT_FALSE(loadFrontEnd(b.fe, bad));
}

TEST(GsFrontEndState, FlagsAndLimits) {
  StatefulFrontEnd a(1), b(2);
  std::vector<u8> blob = save(a.fe);
  // Any nonzero flag byte must load as 1, as the check below expects.
  blob[245] = 0x7F;  // prmodeCont
  blob[561] = 6;     // vertexCount
  ASSERT_TRUE(loadFrontEnd(b.fe, blob));
  EXPECT_EQ(b.fe.primModeControl(), 1);
  EXPECT_EQ(b.fe.queuedVertices(), 6u);
  // No backend state: the backend drops its caches.
  std::vector<u8> bare(blob.begin(), blob.begin() + 591);
  for (u8 c : {0, 0, 0, 0, 0}) bare.push_back(c);
  auto* cpu = dynamic_cast<GSCpuBackend*>(b.fe.backendPointer());
  ASSERT_NE(cpu, nullptr);
  // Has to run before the load, so that the dirty flag checked afterwards was set by the load
  // itself.
  cpu->invalidateDirtyTextures();
  ASSERT_TRUE(loadFrontEnd(b.fe, bare));
  EXPECT_TRUE(cpu->publishedDirty);
  std::vector<u8> frame;
  u32 w, h;
  EXPECT_FALSE(b.fe.copyCapturedFrame(frame, w, h));
}

// A renderer that keeps no state of its own: its save carries no block, a
// load offers it the block, skips it and has it drop its caches.
TEST(GsFrontEndState, ARendererWithoutStateSkipsTheBlock) {
  StatefulFrontEnd a(1);
  const std::vector<u8> blob = save(a.fe);
  auto owned = std::make_unique<RecordingBackend>();
  // The front end takes ownership of the object, so this pointer is good for as long as fe lives.
  RecordingBackend* rec = owned.get();
  GSFrontEnd fe(std::move(owned));
  // Forgets whatever construction asked for, leaving the calls of the load alone in the list.
  rec->calls.clear();
  ASSERT_TRUE(loadFrontEnd(fe, blob));
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"load", "invalidate"}));
  EXPECT_EQ(fe.drawContext(0).scax1, a.fe.drawContext(0).scax1);
  const std::vector<u8> bare = save(fe);
  ASSERT_EQ(bare.size(), 596u);
  EXPECT_EQ(std::vector<u8>(bare.begin(), bare.begin() + 591), std::vector<u8>(blob.begin(), blob.begin() + 591));
  EXPECT_EQ(std::vector<u8>(bare.begin() + 591, bare.end()), std::vector<u8>(5, 0)) << "no block, length 0";
  rec->calls.clear();
  // With a length of 0 there is nothing to offer, so no "load" is seen, but the caches are still
  // dropped.
  ASSERT_TRUE(loadFrontEnd(fe, bare));
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"invalidate"}));
}

TEST(GsCpuState, LayoutRoundTripAndRefusals) {
  AttachedBackend fresh;
  EXPECT_EQ(save(*fresh).size(), 1109u);
  AttachedBackend a;
  // Pixel x holds 0xA0000000 + x. The CLUT is then loaded from the same place, which is why entry
  // 3 is expected to read 3 after the round trip.
  for (u32 x = 0; x < 16; ++x) a->writePixel(PSMCT32, 0, 1, x, 0, 0xA0000000u + x);
  GSTex0Record t;
  t.psm = PSMT8;
  t.cpsm = PSMCT32;
  t.cld = 2;
  a->loadClut(t, {});
  // 16 pixels of 4 bytes make 64 bytes. Reading 10 leaves 54, yet the blob still carries all 64
  // along with the read position.
  a->beginTransfer(localToHost(PSMCT32, 0, 1, 0, 0, 16, 1));
  u8 head[10];
  a->readTransferData(head, 10);
  const std::vector<u8> blob = save(*a);
  EXPECT_EQ(blob.size(), 1109u + 64);

  AttachedBackend b;
  size_t offset = 0;
  ASSERT_EQ(b->loadState(blob.data(), blob.size(), offset), GSStateLoad::Loaded);
  EXPECT_EQ(offset, blob.size());
  EXPECT_EQ(save(*b), blob);
  EXPECT_EQ(b->getTransferStatus().remainingReadback, 54u);
  EXPECT_EQ(b->clut[3], 3);
  EXPECT_TRUE(b->publishedDirty) << "a load counts all of local memory as written";

  auto load = [](GSCpuBackend& target, const std::vector<u8>& bytes) {
    size_t at = 0;
    return target.loadState(bytes.data(), bytes.size(), at) == GSStateLoad::Loaded;
  };
  AttachedBackend c;
  std::vector<u8> positionPastEnd = blob;
  positionPastEnd[1101] = 65;  // read position 65 > N 64
  expectRefusals(*c, blob, load, {{0, 'g'}, {4, 2}});
  EXPECT_FALSE(load(*c, positionPastEnd));
}

// The sink keeps a reference to seen, so the vector must outlive the arbiter. It reads byte 15, so
// each packet needs at least 16 bytes.
GifArbiter arbiterWithSink(std::vector<std::pair<u32, u8>>& seen) {
  GifArbiter arbiter;
  arbiter.sink = [&seen](const u8* data, u32 size) { seen.push_back({size, data[15]}); };
  return arbiter;
}

// Builds a zeroed GIF tag whose FLG field sits in bits 2 and 3 of byte 7: flg 2 stores 0x08. The
// last byte of the tag serves as a label to recognise the packet by.
std::vector<u8> gifPacket(u32 flg, u8 label, u32 size = 32) {
  std::vector<u8> p(size, 0);
  p[7] = u8(flg << 2);
  p[15] = label;
  return p;
}

TEST(GifArbiterOrder, PathsInOrderWithImageOvertakingDirectHl) {
  std::vector<std::pair<u32, u8>> seen;
  GifArbiter arbiter = arbiterWithSink(seen);
  struct Push {
    u8 path;
    u32 flg;
    bool hl;
    u8 label;
  };
  // Queues all packets before the flush, so the labels returned show the arbiter's order rather
  // than the order of arrival.
  auto run = [&](std::initializer_list<Push> pushes) {
    seen.clear();
    for (const Push& p : pushes) {
      const std::vector<u8> bytes = gifPacket(p.flg, p.label);
      arbiter.push(p.path, bytes.data(), u32(bytes.size()), p.hl);
    }
    arbiter.flush();
    std::vector<u8> labels;
    for (auto& s : seen) labels.push_back(s.second);
    return labels;
  };
  // Path 1 goes first and keeps its own order, 2 then 4, followed by path 2 and path 3.
  EXPECT_EQ(run({{3, 0, false, 1}, {1, 0, false, 2}, {2, 0, false, 3}, {1, 0, false, 4}}),
            (std::vector<u8>{2, 4, 3, 1}));
  // A path 3 packet with flg 2 passes a path 2 packet pushed with hl. The next two cases each
  // break one condition, and path order returns.
  EXPECT_EQ(run({{2, 0, true, 1}, {3, 2, false, 2}}), (std::vector<u8>{2, 1}));
  EXPECT_EQ(run({{2, 0, true, 1}, {3, 0, false, 2}}), (std::vector<u8>{1, 2}));
  EXPECT_EQ(run({{2, 0, false, 1}, {3, 3, false, 2}}), (std::vector<u8>{1, 2}));

  const std::vector<u8> tiny(15, 0);
  arbiter.push(1, tiny.data(), 15, false);
  EXPECT_TRUE(arbiter.queue.empty());
  // After 70 packets the arbiter may keep no more than 64 buffers for reuse.
  for (int i = 0; i < 70; ++i) {
    const std::vector<u8> bytes = gifPacket(0, u8(i));
    arbiter.push(1, bytes.data(), u32(bytes.size()), false);
  }
  arbiter.flush();
  EXPECT_EQ(arbiter.freeBuffers.size(), 64u);
  EXPECT_TRUE(arbiter.queue.empty());
  GifArbiter noSink;
  noSink.push(1, tiny.data(), 16, false);
  EXPECT_TRUE(noSink.queue.empty());
}

TEST(GifArbiterState, RoundTripAndRefusals) {
  std::vector<std::pair<u32, u8>> seen;
  GifArbiter a = arbiterWithSink(seen);
  const std::vector<u8> p1 = gifPacket(0, 1, 48), p2 = gifPacket(2, 2), p3 = gifPacket(0, 3);
  a.push(3, p2.data(), u32(p2.size()), false);
  a.push(2, p3.data(), u32(p3.size()), true);
  a.push(1, p1.data(), u32(p1.size()), false);
  const std::vector<u8> blob = save(a);
  GifArbiter b = arbiterWithSink(seen);
  u64 pos = 0;
  ASSERT_TRUE(b.loadState(blob.data(), blob.size(), pos));
  EXPECT_EQ(pos, blob.size());
  EXPECT_EQ(save(b), blob);
  // The queue holds packets in order of arrival, path 3 first here; sorting by path is left to the
  // flush.
  EXPECT_EQ(b.queue[0].path3Image, 1);
  EXPECT_EQ(b.queue[1].directHl, 1);

  GifArbiter c = arbiterWithSink(seen);
  c.push(1, p1.data(), u32(p1.size()), false);
  auto load = [](GifArbiter& target, const std::vector<u8>& bytes) {
    u64 at = 0;
    return target.loadState(bytes.data(), bytes.size(), at);
  };
  // The 12-byte header, the first packet's 8-byte header and its 32 data bytes put the second
  // packet's path at byte 52. Values 4 and 0 lie just outside the paths 1 to 3.
  const size_t secondPath = 12 + 8 + 32;
  expectRefusals(c, blob, load, {{0, 'g'}, {4, 2}, {secondPath, 4}, {secondPath, 0}});
  std::vector<u8> tooMany = blob;
  // The count was 3; setting bytes 8 and 10 makes it 65537 in little-endian order.
  tooMany[8] = 0x01;
  tooMany[10] = 0x01;  // 0x10001 packets
  EXPECT_FALSE(load(c, tooMany));
}

}  // namespace
