/*
 * Drives the front end with hand-built GIF packets and direct register writes, then checks what
 * reached the backend and what the accessors report. Packet assembles the byte stream and the
 * fixture sends it. A RecordingBackend stands in for the renderer and keeps the primitives,
 * batches, image data and sync reasons it receives. The front end owns that backend, while the
 * fixture keeps a plain pointer to it for inspection. Whether history is paused matters across the
 * tests, because it decides between batched and single draws.
 */
#include "gs/gs_front_end.h"

#include "gs/cpu/gs_cpu_backend.h"
#include "gs/gs_recording_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

struct Packet {
  std::vector<u8> bytes;
  // Copies the host's byte order, which has to be little-endian for the stream to be laid out as
  // the GS expects.
  void put64(u64 v) {
    u8 b[8];
    std::memcpy(b, &v, 8);
    bytes.insert(bytes.end(), b, b + 8);
  }
  // Writes a GIFtag: flg 0 is PACKED, 1 is REGLIST and 2 is IMAGE. nloop is not masked, so it must
  // stay below 32768 or it would spill into the EOP bit.
  Packet& tag(u32 nloop, u32 flg, std::initializer_list<u8> regs, bool eop = false, bool pre = false, u32 prim = 0) {
    u64 hi = 0;
    u32 i = 0;
    // The first descriptor goes in the lowest four bits, so {0x1, 0x5} gives 0x51 and a register
    // count of 2.
    for (u8 r : regs) hi |= u64(r) << (4 * i++);
    // The count field has four bits, so sixteen descriptors are stored as 0, the same as an empty
    // list.
    put64(u64(nloop) | u64(eop) << 15 | u64(pre) << 46 | u64(prim) << 47 | u64(flg) << 58 | u64(i & 15) << 60);
    put64(hi);
    return *this;
  }
  Packet& qword(u64 lo, u64 hi) {
    put64(lo);
    put64(hi);
    return *this;
  }
  // An A+D qword has the value in its low half and the register address in its high half. The tag
  // before it must name descriptor 0xE.
  Packet& ad(u8 address, u64 value) { return qword(value, address); }
};

// PACKED XYZ2 / XYZF2 qwords.
u64 xyLow(u32 x, u32 y) { return u64(x) | u64(y) << 32; }
// Bit 47 of the high half is ADC, which lets the vertex into the queue but suppresses its draw.
u64 xyz2High(u32 z, bool adc = false) { return u64(z) | u64(adc) << 47; }

struct FrontEndTest : ::testing::Test {
  // vram and priv are declared before fe and so are destroyed after it, which matters because fe
  // goes on using both once initialize has received them.
  std::vector<u8> vram = std::vector<u8>(GS_LOCAL_MEMORY_BYTES, 0);
  u64 priv[20] = {};
  GSFrontEnd fe{std::make_unique<GSCpuBackend>()};
  RecordingBackend* rec = nullptr;
  // The front end starts with a CPU backend and is then switched to the recorder. The call log is
  // cleared last, so that calls made by the switch are not counted in a test. rec is usable until
  // a test installs another backend.
  void SetUp() override {
    fe.initialize(vram.data(), u32(vram.size()), priv);
    auto backend = std::make_unique<RecordingBackend>();
    rec = backend.get();
    fe.setBackend(std::move(backend));
    rec->calls.clear();
  }
  void send(const Packet& p) { fe.processGifPacket(p.bytes.data(), u32(p.bytes.size())); }
  // A size smaller than the packet cuts the stream at a chosen byte.
  void send(const Packet& p, u32 size) { fe.processGifPacket(p.bytes.data(), size); }
  // Sends n vertices of a PACKED RGBAQ/XYZ2 stream (one tag).
  void strip(u32 n, std::initializer_list<u32> adcVertices = {}) {
    Packet p;
    p.tag(n, 0, {0x1, 0x5});
    for (u32 i = 0; i < n; ++i) {
      bool adc = false;
      for (u32 a : adcVertices) adc |= a == i;
      p.qword(i, 0);  // R = vertex index
      // Coordinates have four fractional bits, so vertex i sits at pixel (i, i).
      p.qword(xyLow(16 * i, 16 * i), xyz2High(i, adc));
    }
    send(p);
  }
  // Identifies drawn vertices by the red value that strip() gave them, so indices must stay below
  // 256. Single primitives are listed before batches, so the result is in draw order only when a
  // run used one of the two.
  std::vector<std::vector<u8>> drawnIndices() {
    std::vector<std::vector<u8>> out;
    for (const GSPrimitiveRecord& r : rec->primitives) {
      std::vector<u8> tri;
      for (u32 i = 0; i < r.vertexCount; ++i) tri.push_back(r.vertices[i].r);
      out.push_back(tri);
    }
    // A batch is a flat triangle list, with strips and fans already expanded, hence the step of
    // three.
    for (const RecordingBackend::Batch& b : rec->batches)
      for (size_t i = 0; i < b.vertices.size(); i += 3)
        out.push_back({b.vertices[i].r, b.vertices[i + 1].r, b.vertices[i + 2].r});
    return out;
  }
};

// Each front end keeps its own register generation and draw state: kicks
// interleaved between two of them draw with their own FRAME.
TEST(FrontEnds, TwoInOneProcessShareNoDrawState) {
  struct Unit {
    GSFrontEnd fe{std::make_unique<GSCpuBackend>()};
    RecordingBackend* rec = nullptr;
    Unit() {
      auto backend = std::make_unique<RecordingBackend>();
      rec = backend.get();
      fe.setBackend(std::move(backend));
      // Register 0x00 is PRIM, and type 6 completes a primitive with two vertices, so one sprite()
      // call yields one record.
      fe.writeRegisterLocked(0x00, 6);  // sprites
    }
    void sprite() {
      fe.writeRegisterLocked(0x05, xyLow(0, 0));
      fe.writeRegisterLocked(0x05, xyLow(160, 160));
    }
  } a, b;
  a.fe.writeRegisterLocked(0x4C, 5);
  const u64 generationB = b.fe.generation();
  a.sprite();
  b.fe.writeRegisterLocked(0x4C, 9);
  b.sprite();
  a.sprite();
  // b also kicked two vertices after the snapshot, so the exact count shows that vertex writes do
  // not raise the generation.
  EXPECT_EQ(b.fe.generation(), generationB + 1) << "only b's own FRAME write counts";
  ASSERT_EQ(a.rec->primitives.size(), 2u);
  ASSERT_EQ(b.rec->primitives.size(), 1u);
  EXPECT_EQ(a.rec->primitives[0].state.context.frame.fbp, 5u);
  EXPECT_EQ(a.rec->primitives[1].state.context.frame.fbp, 5u);
  EXPECT_EQ(b.rec->primitives[0].state.context.frame.fbp, 9u);
}

TEST_F(FrontEndTest, AdWritesAndTagHandling) {
  Packet p;
  // The FRAME value splits into FBP 5 in the low bits, FBW 0x0A from bit 16, PSM 0x0C from bit 24
  // and a mask of 1 in the high word. The RGBAQ write then sets Q to 0.5, so the reset to 1 by the
  // next tag can be seen.
  p.tag(2, 0, {0xE}, true).ad(0x4C, 0x000000010C0A0005ull).ad(0x01, 0x3F000000ull << 32);
  p.tag(1, 0, {0xE}).ad(0x18, 0x0000123400005678ull);
  send(p);
  EXPECT_EQ(fe.drawContext(0).frame.fbp, 5u);
  EXPECT_EQ(fe.drawContext(0).frame.fbw, 10u);
  EXPECT_EQ(fe.drawContext(0).frame.psm, 12u);
  EXPECT_EQ(fe.drawContext(0).frame.fbmsk, 1u);
  EXPECT_EQ(fe.drawContext(0).ofx, 0x5678);
  EXPECT_EQ(fe.drawContext(0).ofy, 0x1234) << "the tag after an EOP tag is still processed";
  EXPECT_EQ(fe.vertexQ(), 1.0f) << "Q is reset at every tag";

  // A 15-byte packet and a null pointer change nothing.
  const u64 generation = fe.generation();
  fe.processGifPacket(p.bytes.data(), 15);
  fe.processGifPacket(nullptr, 64);
  EXPECT_EQ(fe.generation(), generation);

  // NREG 0 means sixteen descriptors.
  Packet n16;
  n16.tag(1, 0, {});
  for (int i = 0; i < 16; ++i) n16.qword(0, 0);  // sixteen PRIM writes
  n16.tag(1, 0, {0xE}).ad(0x4C, 7);
  send(n16);
  EXPECT_EQ(fe.drawContext(0).frame.fbp, 7u) << "sixteen qwords were consumed by the NREG 0 tag";
}

TEST_F(FrontEndTest, TruncatedPackedAndRegList) {
  // NLOOP 3 x NREG 2 with only 5 qwords: 5 applied, later tags ignored.
  Packet p;
  p.tag(3, 0, {0xE, 0xE});
  for (u32 i = 0; i < 5; ++i) p.ad(0x4C, i + 1);
  p.tag(1, 0, {0xE}).ad(0x4D, 9);
  // The tag asks for six qwords, but 96 bytes hold the tag and five. The values count up from 1,
  // so an FBP of 5 shows that the last complete qword was applied.
  send(p, 16 + 5 * 16);
  EXPECT_EQ(fe.drawContext(0).frame.fbp, 5u);
  EXPECT_EQ(fe.drawContext(1).frame.fbp, 0u);

  // REGLIST NLOOP 1, NREG 3: 24 bytes and 8 bytes of padding.
  Packet r;
  r.tag(1, 1, {0x0, 0x1, 0x4});
  r.put64(3);                             // PRIM TRI
  r.put64(0x40);                          // RGBAQ R = 0x40
  r.put64(u64(0x10) | u64(0x20) << 16);   // XYZF2 as a register: drawing kick, no ADC
  r.put64(0xDEADBEEF);                    // padding
  // Three 8-byte words fill one and a half qwords, so this tag starts at byte 48. Its FRAME write
  // lands only if the padding was stepped over.
  r.tag(1, 0, {0xE}).ad(0x4D, 11);
  send(r);
  EXPECT_EQ(fe.drawContext(1).frame.fbp, 11u);
  EXPECT_EQ(fe.queuedVertices(), 1u);
  EXPECT_EQ(fe.queuedVertex(0).x, 1.0f);
  EXPECT_EQ(fe.queuedVertex(0).y, 2.0f);

  // REGLIST cut in the middle of a word list.
  Packet cut;
  // Descriptor 0xC is XYZF3, which queues a vertex without drawing.
  cut.tag(4, 1, {0x4C & 0xF});
  for (int i = 0; i < 4; ++i) cut.put64(i);
  // 44 bytes hold the tag, three whole words and half of a fourth. One vertex is already queued;
  // the second of the three new ones completes a triangle and empties the queue, and the third
  // leaves one. Applying the half word would leave two.
  send(cut, 16 + 3 * 8 + 4);
  EXPECT_EQ(fe.queuedVertices(), 1u);
}

TEST_F(FrontEndTest, ImageDataIsCutToWhatIsPresent) {
  Packet p;
  // The tag promises 160 bytes of image data, while three qwords supply 48.
  p.tag(10, 2, {});
  for (int i = 0; i < 3; ++i) p.qword(0x1111111111111111ull * (i + 1), 0);
  send(p);
  ASSERT_EQ(rec->images.size(), 1u);
  EXPECT_EQ(rec->images[0].size(), 48u);
  // HWREG sends its 8 bytes.
  fe.writeRegisterLocked(0x54, 0x0807060504030201ull);
  ASSERT_EQ(rec->images.size(), 2u);
  EXPECT_EQ(rec->images[1], (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Builds a host upload: one tag with the four transfer registers, then an IMAGE tag. Four pixels
// by four rows at 32 bits is 64 bytes, or exactly four qwords. Extra qwords are appended without
// being counted in NLOOP.
Packet uploadPacket(u64 trxdir, u32 rrw, u32 qwords, u32 extraQwords = 0) {
  Packet p;
  p.tag(4, 0, {0xE}).ad(0x50, u64(0x2A) << 32).ad(0x51, 0).ad(0x52, u64(rrw) | u64(4) << 32).ad(0x53, trxdir);
  p.tag(qwords, 2, {});
  for (u32 i = 0; i < qwords + extraQwords; ++i) p.qword(i, i);
  return p;
}

TEST_F(FrontEndTest, ImagePacketFastPathOnlyForExactUploads) {
  // History must be running, because the tag entries it records are what tells the slow path from
  // the fast one.
  fe.setHistoryPaused(false);
  send(uploadPacket(0, 4, 4));
  EXPECT_EQ(rec->transfers.size(), 1u);
  EXPECT_EQ(rec->transfers[0].dbp, 0x2Au);
  EXPECT_EQ(rec->images.size(), 1u);
  size_t gifEntries = 0;
  for (const GSHistoryEntry& e : fe.copyHistory()) gifEntries += e.kind == GSHistoryKind::GIF;
  EXPECT_EQ(gifEntries, 0u) << "the fast path records no tag entries";

  // The rows break one condition each: a direction other than host to local, a width of zero, and
  // a qword left over after the image data.
  struct Case {
    u64 trxdir;
    u32 rrw, extra;
  } slowCases[] = {{1, 4, 0}, {0, 0, 0}, {0, 4, 1}};
  for (const Case& c : slowCases) {
    fe.clearHistory();
    send(uploadPacket(c.trxdir, c.rrw, 4, c.extra));
    gifEntries = 0;
    for (const GSHistoryEntry& e : fe.copyHistory()) gifEntries += e.kind == GSHistoryKind::GIF;
    // The setup tag and the IMAGE tag give two entries. The bound is a minimum because a leftover
    // qword is itself parsed as a tag.
    EXPECT_GE(gifEntries, 2u) << "trxdir " << c.trxdir << " rrw " << c.rrw << " extra " << c.extra;
  }
}

TEST_F(FrontEndTest, PrimitiveAssemblyByType) {
  struct Case {
    u32 type, vertices;
    // Each inner list is one primitive, given by vertex indices. Independent types start afresh
    // after each draw, a strip keeps its last two vertices, a fan keeps vertex 0 and the latest
    // one, and type 7 draws nothing.
    std::vector<std::vector<u8>> expected;
  } cases[] = {
      {0, 2, {{0}, {1}}},
      {1, 4, {{0, 1}, {2, 3}}},
      {2, 3, {{0, 1}, {1, 2}}},
      {3, 6, {{0, 1, 2}, {3, 4, 5}}},
      {4, 5, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}},
      {5, 5, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
      {6, 4, {{0, 1}, {2, 3}}},
      {7, 9, {}},
  };
  for (bool batched : {false, true}) {
    for (const Case& c : cases) {
      rec->primitives.clear();
      rec->batches.clear();
      // Running history needs one record per draw, so triangles are sent singly; pausing it allows
      // a whole tag to go out as one batch. Both ways must produce the same triangles.
      fe.setHistoryPaused(batched);
      fe.writeRegisterLocked(0x00, c.type);
      strip(c.vertices);
      EXPECT_EQ(drawnIndices(), c.expected) << "type " << c.type << (batched ? " batched" : "");
      if (batched && c.type >= 3 && c.type <= 5) {
        EXPECT_EQ(rec->batches.size(), 1u);
        EXPECT_TRUE(rec->primitives.empty());
      }
      if (!batched && c.type >= 3 && c.type <= 5) {
        EXPECT_TRUE(rec->batches.empty());
      }
    }
  }
}

TEST_F(FrontEndTest, AdcSkipsADrawWhileTheQueueAdvances) {
  for (bool batched : {false, true}) {
    rec->primitives.clear();
    rec->batches.clear();
    fe.setHistoryPaused(batched);
    fe.writeRegisterLocked(0x00, 4);
    // Vertex 3 would have drawn {1, 2, 3}, which is skipped. It still enters the queue, so vertex
    // 4 draws {2, 3, 4}.
    strip(5, {3});
    EXPECT_EQ(drawnIndices(), (std::vector<std::vector<u8>>{{0, 1, 2}, {2, 3, 4}}));
  }
  // A sprite kicked by XYZ3 resets the queue without drawing; a PRIM write drops queued vertices.
  rec->primitives.clear();
  fe.writeRegisterLocked(0x00, 6);
  fe.writeRegisterLocked(0x0D, 0);
  fe.writeRegisterLocked(0x0D, 0);
  EXPECT_EQ(fe.queuedVertices(), 0u);
  EXPECT_TRUE(rec->primitives.empty());
  fe.writeRegisterLocked(0x00, 3);
  fe.writeRegisterLocked(0x05, 0);
  fe.writeRegisterLocked(0x05, 0);
  // Two vertices are waiting here. If this PRIM write kept them, the next kick would complete a
  // triangle instead of leaving one vertex queued.
  fe.writeRegisterLocked(0x00, 3);
  fe.writeRegisterLocked(0x05, 0);
  EXPECT_TRUE(rec->primitives.empty());
  EXPECT_EQ(fe.queuedVertices(), 1u);
}

TEST_F(FrontEndTest, TypeSevenKeepsTheVertexCountInsideTheQueue) {
  fe.writeRegisterLocked(0x00, 7);
  // No draw ever empties the queue for type 7, so the front end has to bound the count itself
  // while still counting all 1000 kicks.
  for (u32 i = 0; i < 1000; ++i) fe.writeRegisterLocked(0x05, i);
  EXPECT_LT(fe.queuedVertices(), 6u);
  EXPECT_EQ(fe.kickedVertices(), 1000u);
  EXPECT_TRUE(rec->primitives.empty());
  std::vector<u8> blob;
  // loadState refuses a vertex count above the queue size, so an unbounded count would make the
  // front end reject its own blob.
  fe.saveState(blob);
  u64 pos = 0;
  EXPECT_TRUE(fe.loadState(blob.data(), blob.size(), pos)) << "a saved state always loads";
}

TEST_F(FrontEndTest, ZIsExactOnEveryPath) {
  // A float would round this value up to 4294967296. Each path below sends a slightly smaller
  // depth, so a record left by the previous path cannot satisfy the check.
  const u32 bigZ = 0xFFFFFFFFu;
  fe.writeRegisterLocked(0x00, 0);
  fe.writeRegisterLocked(0x05, u64(bigZ) << 32);  // A+D XYZ2
  ASSERT_EQ(rec->primitives.size(), 1u);
  EXPECT_EQ(rec->primitives[0].vertices[0].z, 4294967295.0);
  Packet generic;  // generic PACKED decoder
  generic.tag(1, 0, {0x3, 0x5}).qword(0, 0).qword(0, xyz2High(bigZ - 1));
  send(generic);
  EXPECT_EQ(rec->primitives.back().vertices[0].z, 4294967294.0);
  Packet perVertex;  // ST/RGBAQ/XYZ stream, per vertex (points are never batched)
  perVertex.tag(1, 0, {0x2, 0x1, 0x5}).qword(0, 0).qword(0, 0).qword(0, xyz2High(bigZ - 2));
  send(perVertex);
  EXPECT_EQ(rec->primitives.back().vertices[0].z, 4294967293.0);
  // The batch appears without a call to setHistoryPaused, because history starts out paused.
  fe.writeRegisterLocked(0x00, 3);  // batched ST/RGBAQ/XYZ stream
  Packet batch;
  batch.tag(3, 0, {0x2, 0x1, 0x5});
  for (u32 i = 0; i < 3; ++i) batch.qword(0, 0).qword(0, 0).qword(0, xyz2High(bigZ - 3 - i));
  send(batch);
  ASSERT_EQ(rec->batches.size(), 1u);
  // The third vertex has i = 2, so its depth is 4294967295 - 3 - 2 = 4294967290.
  EXPECT_EQ(rec->batches[0].vertices[2].z, 4294967290.0);
  fe.writeRegisterLocked(0x00, 0);  // XYZF2 carries 24 bits of Z
  // In the register form the high word holds 24 bits of Z with fog above them: 0xABFFFFFF gives Z
  // 0xFFFFFF and fog 0xAB.
  fe.writeRegisterLocked(0x04, u64(0xABFFFFFF) << 32);
  EXPECT_EQ(rec->primitives.back().vertices[0].z, double(0xFFFFFF));
  EXPECT_EQ(rec->primitives.back().vertices[0].fog, 0xAB);
}

TEST_F(FrontEndTest, RegisterSemantics) {
  fe.writeRegisterLocked(0x01, u64(0x80000000u) << 32);
  EXPECT_EQ(fe.vertexQ(), 1.0f) << "negative zero Q becomes 1";
  Packet p;
  // The ST qword carries Q as the float bits 0x40000000, which is 2.0. The RGBAQ qword holds one
  // colour component in the low byte of each 32-bit word and has no room for Q.
  p.tag(1, 0, {0x2, 0x1}).qword(0, 0x40000000).qword(0x0000002200000011ull, 0x0000004400000033ull);
  send(p);
  EXPECT_EQ(fe.vertexQ(), 2.0f) << "PACKED ST sets Q, PACKED RGBAQ keeps it";
  EXPECT_EQ(fe.vertexColour()[0], 0x11);
  EXPECT_EQ(fe.vertexColour()[1], 0x22);
  EXPECT_EQ(fe.vertexColour()[2], 0x33);
  EXPECT_EQ(fe.vertexColour()[3], 0x44);

  // PRMODECONT 0: attributes from PRMODE, type from PRIM.
  fe.writeRegisterLocked(0x1B, 0);
  fe.writeRegisterLocked(0x1A, 0);
  // 0x10 is the TME bit. It is stored with PRIM but stays hidden while PRMODE supplies the
  // attributes.
  fe.writeRegisterLocked(0x00, 0x10 | 3);
  EXPECT_EQ(fe.primitive().type, 3);
  EXPECT_EQ(fe.primitive().tme, 0);
  // Switching back shows the TME bit from the earlier PRIM write, with no new PRIM write needed.
  fe.writeRegisterLocked(0x1A, 1);
  EXPECT_EQ(fe.primitive().tme, 1);

  // TEX2 keeps TBP0 and TW, loads the CLUT.
  fe.writeRegisterLocked(0x06, 0x123 | u64(5) << 26);
  // The TEX0 write above may have logged a CLUT load of its own, so the list is emptied before the
  // TEX2 write.
  rec->clutLoads.clear();
  fe.writeRegisterLocked(0x16, u64(PSMT8) << 20 | u64(0x40) << 37 | u64(1) << 61);
  ASSERT_EQ(rec->clutLoads.size(), 1u);
  EXPECT_EQ(fe.drawContext(0).tex0.tbp0, 0x123u);
  EXPECT_EQ(fe.drawContext(0).tex0.tw, 5);
  EXPECT_EQ(fe.drawContext(0).tex0.cbp, 0x40u);
  EXPECT_EQ(fe.drawContext(0).tex0.cld, 1);

  // ZBUF stores only the low four bits of the depth format, so the field value 2 is expanded to
  // 0x30 | 2 = 0x32.
  fe.writeRegisterLocked(0x4E, u64(2) << 24);
  EXPECT_EQ(fe.drawContext(0).zpsm, 0x32);

  u64 before = fe.generation();
  fe.writeRegisterLocked(0x70, 1);
  EXPECT_EQ(fe.generation(), before + 1);
  // 0x0A is FOG, a per-vertex value like colour. It is not part of the cached draw state, so the
  // generation stays put.
  fe.writeRegisterLocked(0x0A, 1);
  EXPECT_EQ(fe.generation(), before + 1);
  fe.writeRegisterLocked(0x3F, 0);
  EXPECT_EQ(rec->count("texflush"), 1u);
}

TEST_F(FrontEndTest, DrawStateFollowsTheRegisterGeneration) {
  fe.writeRegisterLocked(0x00, 3 | 1 << 9);  // TRI in context 2
  fe.writeRegisterLocked(0x43, 0x11);
  for (int i = 0; i < 3; ++i) fe.writeRegisterLocked(0x05, 0);
  // The second triangle must reuse the state built for the first, as nothing but a vertex colour
  // changed in between.
  fe.writeRegisterLocked(0x01, 0x01020304);  // RGBAQ keeps the cached state
  for (int i = 0; i < 3; ++i) fe.writeRegisterLocked(0x05, 0);
  fe.writeRegisterLocked(0x43, 0x22);
  for (int i = 0; i < 3; ++i) fe.writeRegisterLocked(0x05, 0);
  ASSERT_EQ(rec->primitives.size(), 3u);
  EXPECT_EQ(rec->primitives[0].state.context.alpha, 0x11u);
  EXPECT_EQ(rec->primitives[1].state.context.alpha, 0x11u);
  EXPECT_EQ(rec->primitives[2].state.context.alpha, 0x22u);
  // Texture size and the bilinear flag.
  fe.writeRegisterLocked(0x07, u64(12) << 26 | u64(3) << 30);
  // Bits 6 to 8 are the minification filter: 5 is a linear mode, and 2, written further down, is a
  // nearest one.
  fe.writeRegisterLocked(0x15, u64(5) << 6);
  for (int i = 0; i < 3; ++i) fe.writeRegisterLocked(0x05, 0);
  EXPECT_EQ(rec->primitives.back().state.textureWidth, 1024);
  EXPECT_EQ(rec->primitives.back().state.textureHeight, 8);
  EXPECT_EQ(rec->primitives.back().state.bilinear, 1);
  fe.writeRegisterLocked(0x15, u64(2) << 6);
  for (int i = 0; i < 3; ++i) fe.writeRegisterLocked(0x05, 0);
  EXPECT_EQ(rec->primitives.back().state.bilinear, 0);
}

TEST_F(FrontEndTest, SignalFinishLabel) {
  priv[19] = 0x1111111122222222ull;
  // The high word is a mask for the ID in the low word. With 0xFFFF just the low 16 bits change,
  // so 0x22222222 becomes 0x2222ABCD. LABEL does the same to the upper half of priv[19].
  fe.writeRegisterLocked(0x60, 0x0000FFFF0000ABCDull);
  EXPECT_EQ(priv[19], 0x111111112222ABCDull);
  EXPECT_EQ(priv[15] & 1, 1u);
  fe.writeRegisterLocked(0x62, 0x0000FFFF00009876ull);
  EXPECT_EQ(priv[19], 0x111198762222ABCDull);
  EXPECT_EQ(priv[15], 1u) << "LABEL sets no CSR bit";
  // FINISH adds bit 1 to the signal bit that is still set, giving 3.
  fe.writeRegisterLocked(0x61, 0);
  EXPECT_EQ(priv[15], 3u);
  EXPECT_EQ(rec->syncReasons.back(), 0u);
  fe.writeRegisterLocked(0x59, 0x1234);
  fe.writeRegisterLocked(0x5F, 0x5678);
  EXPECT_EQ(priv[7], 0x1234u);
  EXPECT_EQ(priv[14], 0x5678u);
  // Without the privileged block FINISH still flushes the backend.
  GSFrontEnd bare{std::make_unique<GSCpuBackend>()};
  auto backend = std::make_unique<RecordingBackend>();
  RecordingBackend* r2 = backend.get();
  bare.setBackend(std::move(backend));
  bare.writeRegisterLocked(0x61, 0);
  EXPECT_EQ(r2->count("flush"), 1u);
  EXPECT_EQ(r2->syncReasons.back(), 0u);
}

TEST_F(FrontEndTest, FullScreenBlendSpriteBecomesThePreferredSource) {
  // Draws a textured, blended 640 by 448 sprite through the chosen context; adding ctxt to an
  // address picks the second copy of that register. ALPHA 0x64 with a fixed factor of 0x80 blends
  // as (source - destination) * 1.0 + destination.
  auto setUpSprite = [&](u32 ctxt) {
    fe.writeRegisterLocked(0x00, 6 | 1 << 4 | 1 << 6 | 1 << 8 | ctxt << 9);
    fe.writeRegisterLocked(0x06 + ctxt, 0x300);
    fe.writeRegisterLocked(0x4C + ctxt, 0x20);
    fe.writeRegisterLocked(0x42 + ctxt, 0x64 | u64(0x80) << 32);
    fe.writeRegisterLocked(0x05, 0);
    fe.writeRegisterLocked(0x05, u64(640 * 16) | u64(448 * 16) << 16);
  };
  setUpSprite(0);
  EXPECT_FALSE(fe.preferredDisplaySource().active);
  setUpSprite(1);
  EXPECT_TRUE(fe.preferredDisplaySource().active);
  EXPECT_EQ(fe.preferredDisplaySource().tbp0, 0x300u);
  EXPECT_EQ(fe.preferredDisplaySource().frameBase, 0x20u);
  // A single point in context 2 is enough, since it draws into FBP 0x20, the frame recorded with
  // the source.
  fe.writeRegisterLocked(0x00, 0 | 1 << 9);
  fe.writeRegisterLocked(0x05, 0);
  EXPECT_FALSE(fe.preferredDisplaySource().active) << "a draw into the same frame ends it";
}

// TBP0 counts blocks, FBP pages: a sprite that reads its own frame is no
// source; one whose block number merely equals the page number is.
TEST_F(FrontEndTest, PreferredSourceComparesTextureAndFrameInBlocks) {
  // One page is 32 blocks, so FBP 0x20 starts at block 0x400. The first row reads exactly that
  // block and the other two read elsewhere.
  struct Case {
    u32 tbp0, fbp;
    bool becomesSource;
  } cases[] = {{0x20 * 32, 0x20, false}, {0x20, 0x20, true}, {0x300, 0x20, true}};
  for (const Case& c : cases) {
    // Clears the source left by the previous row, which would otherwise hide a sprite that failed
    // to qualify.
    fe.reset();
    fe.writeRegisterLocked(0x00, 6 | 1 << 4 | 1 << 6 | 1 << 8 | 1 << 9);
    fe.writeRegisterLocked(0x07, c.tbp0);
    fe.writeRegisterLocked(0x4D, c.fbp);
    fe.writeRegisterLocked(0x43, 0x64 | u64(0x80) << 32);
    fe.writeRegisterLocked(0x05, 0);
    fe.writeRegisterLocked(0x05, u64(640 * 16) | u64(448 * 16) << 16);
    EXPECT_EQ(bool(fe.preferredDisplaySource().active), c.becomesSource) << std::hex << c.tbp0 << " " << c.fbp;
  }
}

TEST_F(FrontEndTest, ResetAndBackendSwap) {
  fe.writeRegisterLocked(0x06, 0xFFFF);
  fe.reset();
  for (int i : {0, 1}) {
    const GSDrawContext& c = fe.drawContext(i);
    // Scissor limits are inclusive, so 639 and 447 cover 640 by 448, and FBW 10 is 10 * 64 = 640
    // pixels.
    EXPECT_EQ(c.scax1, 639);
    EXPECT_EQ(c.scay1, 447);
    EXPECT_EQ(c.frame.fbw, 10u);
    EXPECT_EQ(c.tex0.tbp0, 0u);
  }
  EXPECT_EQ(rec->syncReasons.back(), 4u);
  // An empty pointer is refused and the renderer stays; a new one starts
  // from the old backend's memory.
  EXPECT_THROW(fe.setBackend(nullptr), std::invalid_argument);
  EXPECT_EQ(fe.backendPointer(), rec);
  EXPECT_THROW(GSFrontEnd{nullptr}, std::invalid_argument);
  rec->memoryImage.assign(GS_LOCAL_MEMORY_BYTES, 0);
  rec->memoryImage[100] = 0x5A;
  // The switch carries the old backend's memory into vram. rec must not be used after this line,
  // as its backend has been replaced.
  fe.setBackend(std::make_unique<GSCpuBackend>());
  EXPECT_EQ(vram[100], 0x5A);
  EXPECT_NE(dynamic_cast<GSCpuBackend*>(fe.backendPointer()), nullptr);
  EXPECT_EQ(fe.backendPointer()->readPixel(PSMT8, 0, 2, 0, 0) | 1, 1u);
  EXPECT_TRUE(fe.fillContextRect(5, 0x000000FF)) << "index 5 uses context 2";
}

TEST_F(FrontEndTest, CapturedFramesArePackedOrLent) {
  std::vector<u8> out;
  // The outputs start non-zero so that the checks can tell a cleared value from an untouched one.
  u32 w = 9, h = 9, disp = 9;
  EXPECT_FALSE(fe.copyCapturedFrame(out, w, h, &disp));
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(disp, 0u);
  EXPECT_TRUE(out.empty());

  rec->nextImage.pixels.assign(size_t(GS_CANVAS_STRIDE) * GS_CANVAS_HEIGHT, 0);
  // Stores the row number in the red byte of pixel 1. It wraps at 256, so the rows checked later,
  // 200 and 10, are below that.
  for (u32 y = 0; y < 448; ++y) rec->nextImage.pixels[size_t(y) * GS_CANVAS_STRIDE + 4] = u8(y);
  rec->nextImage.width = 512;
  rec->nextImage.height = 448;
  rec->nextImage.displayedBase = 3;
  fe.captureDisplayFrame();
  EXPECT_EQ(rec->syncReasons.back(), 2u);
  u32 src = 0;
  u8 pref = 7;
  ASSERT_TRUE(fe.copyCapturedFrame(out, w, h, &disp, &src, &pref));
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(out.size(), size_t(512) * 4 * 448);
  // Packed rows are 512 * 4 = 2048 bytes, so row 200 is found by that pitch and not by the canvas
  // stride.
  EXPECT_EQ(out[size_t(200) * 512 * 4 + 4], 200);
  EXPECT_EQ(disp, 3u);
  EXPECT_EQ(pref, 0);
  std::vector<u8> scratch;
  bool called = false;
  EXPECT_TRUE(fe.readCapturedFrame(scratch, [&](const u8* px, u32 cw, u32, u32, u32, u8) {
    called = true;
    EXPECT_EQ(px, scratch.data()) << "rows 2560 bytes apart are repacked";
    EXPECT_EQ(px[size_t(10) * cw * 4 + 4], 10);
  }));
  EXPECT_TRUE(called);

  // At 640 pixels a row is 2560 bytes, equal to the canvas stride, so there are no gaps to remove.
  rec->nextImage.pixels.assign(size_t(640) * 4 * 448, 1);
  rec->nextImage.width = 640;
  fe.captureDisplayFrame();
  const u8* lent = nullptr;
  scratch.clear();
  EXPECT_TRUE(fe.readCapturedFrame(scratch, [&](const u8* px, u32, u32, u32, u32, u8) { lent = px; }));
  EXPECT_EQ(lent, fe.capturedFrame().data()) << "a packed frame is lent without a copy";
  EXPECT_TRUE(scratch.empty());

  // Capturing an empty image must replace the earlier good frame, not leave it readable.
  rec->nextImage = GSDisplayImage{};
  fe.captureDisplayFrame();
  EXPECT_FALSE(fe.copyCapturedFrame(out, w, h));
}

TEST_F(FrontEndTest, HistoryRing) {
  fe.setHistoryPaused(false);
  for (u32 i = 0; i < 600; ++i) fe.writeRegisterLocked(0x40, i);
  std::vector<GSHistoryEntry> h = fe.copyHistory();
  ASSERT_EQ(h.size(), 512u);
  // Numbering starts at 1 and 512 entries are kept, so after 600 writes the oldest is 600 - 512 +
  // 1 = 89.
  EXPECT_EQ(h.front().sequence, 89u);
  EXPECT_EQ(h.back().sequence, 600u);
  fe.clearHistory();
  EXPECT_TRUE(fe.copyHistory().empty());
  // A TRXDIR write logs the transfer before the register write that started it, and clearing has
  // set the numbering back to 1.
  fe.writeRegisterLocked(0x53, 0);
  h = fe.copyHistory();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].kind, GSHistoryKind::XFER);
  EXPECT_EQ(h[0].sequence, 1u);
  EXPECT_EQ(h[1].kind, GSHistoryKind::REG);
  // Draws share a frame index within a VBlank period.
  fe.clearHistory();
  fe.writeRegisterLocked(0x00, 6);
  fe.writeRegisterLocked(0x05, 0);
  fe.writeRegisterLocked(0x05, u64(32) | u64(48) << 16);
  // The counter jumps by 5, yet the frame index of the next draw is expected to rise by one: it
  // counts changes, not VBlanks.
  priv[16] += 5;
  fe.writeRegisterLocked(0x05, 0);
  fe.writeRegisterLocked(0x05, 0);
  h = fe.copyHistory();
  std::vector<GSHistoryEntry> draws;
  for (const GSHistoryEntry& e : h)
    if (e.kind == GSHistoryKind::DRAW) draws.push_back(e);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].vertexCount, 2u);
  EXPECT_EQ(draws[0].maxX, 2.0f);
  EXPECT_EQ(draws[0].maxY, 3.0f);
  EXPECT_EQ(draws[1].frameIndex, draws[0].frameIndex + 1);
  fe.setHistoryPaused(true);
  fe.writeRegisterLocked(0x40, 1);
  EXPECT_EQ(fe.copyHistory().size(), h.size());
}

}  // namespace
