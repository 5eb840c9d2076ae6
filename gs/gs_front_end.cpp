// GIF packet processing: tags, PACKED/REGLIST/IMAGE data, the image-packet
// fast path and the batched triangle streams.
#include "gs/gs_front_end.h"

#include "platform/env_flags.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

inline u64 load64(const u8* p) {
  u64 v;
  // memcpy avoids an unaligned access, since packet data may start at any byte.
  std::memcpy(&v, p, 8);
  return v;
}

struct GifTag {
  u32 nloop, flg, nreg;
  bool pre;
  u32 prim;
  u64 regs;
};

GifTag decodeTag(const u8* p) {
  const u64 lo = load64(p), hi = load64(p + 8);
  GifTag t;
  t.nloop = u32(lo & 0x7FFF);
  t.pre = (lo >> 46) & 1;
  t.prim = u32((lo >> 47) & 0x7FF);
  t.flg = u32((lo >> 58) & 3);
  t.nreg = u32(lo >> 60);
  // The four-bit field cannot hold 16, so zero stands for it.
  if (t.nreg == 0) t.nreg = 16;
  t.regs = hi;
  return t;
}

struct ProfileScope {
  GSFrontEnd& gs;
  bool on;
  std::chrono::steady_clock::time_point start;
  ProfileScope(GSFrontEnd& frontEnd, bool enabled) : gs(frontEnd), on(enabled) {
    if (on) start = std::chrono::steady_clock::now();
  }
  ~ProfileScope() {
    if (!on) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    // Whole microseconds are counted, so a packet of 2700 ns adds 2.
    gs.countGifPacket(u64(ns.count()) / 1000);
  }
};

}  // namespace

GSFrontEnd::GSFrontEnd(std::unique_ptr<GSRasterBackend> renderer) : backend(std::move(renderer)) {
  if (!backend) throw std::invalid_argument("GS front end needs a backend");
  reset();
}

GSFrontEnd::~GSFrontEnd() = default;

void GSFrontEnd::writeRegisterLocked(u8 address, u64 value) {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  writeRegister(address, value);
}

void GSFrontEnd::processGifPacket(const u8* data, u32 size) {
  // Declared before the lock, so the measured time includes waiting for registerMutex.
  ProfileScope profile(*this, platform::profileEnabled());
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  if (!data || size < 16 || !backend) return;
  if (tryImageTransferPacket(data, size)) return;

  u64 offset = 0;
  while (offset + 16 <= size) {
    const GifTag tag = decodeTag(data + offset);
    offset += 16;
    q = 1.0f;
    if (!historyPaused) recordHistoryEntry(size, tag.nloop, u8(tag.flg), u8(tag.nreg));
    if (tag.pre) writeRegister(0x00, tag.prim);
    u8 desc[16];
    // Descriptors are nibbles, lowest first: regs 0x51 gives desc[0] = 1 and desc[1] = 5.
    for (u32 i = 0; i < tag.nreg; ++i) desc[i] = u8((tag.regs >> (4 * i)) & 0xF);
    const u64 left = size - offset;

    if (tag.flg == 0) {
      const u64 length = u64(tag.nloop) * tag.nreg * 16;
      // A packet cut short is processed register by register up to the last complete one, then
      // parsing stops.
      if (length > left) {
        for (u32 loop = 0; loop < tag.nloop; ++loop)
          for (u32 i = 0; i < tag.nreg; ++i) {
            if (offset + 16 > size) return;
            writePackedRegister(desc[i], load64(data + offset), load64(data + offset + 8));
            offset += 16;
          }
        return;
      }
      const u8* p = data + offset;
      offset += length;
      // A tag with A+D as its sole descriptor bypasses descriptor dispatch: the low half is the
      // value and the first byte of the high half is the register address.
      if (tag.nreg == 1 && desc[0] == 0xE) {
        for (u32 loop = 0; loop < tag.nloop; ++loop, p += 16) writeRegister(u8(load64(p + 8)), load64(p));
        continue;
      }
      if (drawBatchedStream(p, tag.nloop, tag.nreg, desc)) continue;
      for (u32 loop = 0; loop < tag.nloop; ++loop)
        for (u32 i = 0; i < tag.nreg; ++i, p += 16) writePackedRegister(desc[i], load64(p), load64(p + 8));
    } else if (tag.flg == 1) {
      const u64 words = u64(tag.nloop) * tag.nreg;
      if (words * 8 > left) {
        for (u32 loop = 0; loop < tag.nloop; ++loop)
          for (u32 i = 0; i < tag.nreg; ++i) {
            if (offset + 8 > size) return;
            writeRegister(desc[i], load64(data + offset));
            offset += 8;
          }
        return;
      }
      for (u32 loop = 0; loop < tag.nloop; ++loop)
        for (u32 i = 0; i < tag.nreg; ++i, offset += 8) writeRegister(desc[i], load64(data + offset));
      // REGLIST data is padded to 16 bytes. With nloop 3 and nreg 3 there are 9 words, 72 bytes,
      // so 8 more are skipped to reach the next tag.
      if (words & 1) offset += 8;
    } else {
      u64 count = u64(tag.nloop) * 16;
      // Image data is clamped to what the packet holds, so the backend is not given a length past
      // the end.
      if (count > left) count = left;
      if (count && backend) backend->writeImageData(data + offset, u32(count));
      offset += count;
    }
  }
}

// Recognises one exact layout: an A+D tag with four registers (80 bytes), then an IMAGE tag and
// its data. No state changes before the checks pass, so on false the general parser can start from
// the beginning.
bool GSFrontEnd::tryImageTransferPacket(const u8* data, u32 size) {
  if (!data || size < 96) return false;
  const GifTag first = decodeTag(data);
  if (first.nloop != 4 || first.flg != 0 || (load64(data) >> 60) != 1 || (first.regs & 0xF) != 0xE) return false;
  for (u32 i = 0; i < 4; ++i)
    if (u8(load64(data + 16 + 16 * i + 8)) != 0x50 + i) return false;
  const u64 bitbltbuf = load64(data + 16), trxpos = load64(data + 32), trxreg = load64(data + 48),
            trxdir = load64(data + 64);
  if ((trxdir & 3) != 0 || (trxreg & 0xFFF) == 0 || ((trxreg >> 32) & 0xFFF) == 0) return false;
  const GifTag image = decodeTag(data + 80);
  // The image must fill the rest of the packet exactly: nloop 256 needs 96 + 4096 = 4192 bytes.
  if (image.flg != 2 || image.nloop == 0 || 96 + u64(image.nloop) * 16 != size) return false;
  uploadImage(bitbltbuf, trxpos, trxreg, trxdir, data + 96, image.nloop * 16);
  return true;
}

void GSFrontEnd::uploadImage(u64 bitbltbuf, u64 trxpos, u64 trxreg, u64 trxdir, const u8* image, u32 bytes) {
  if (!image || bytes == 0 || !backend) return;
  writeRegister(0x50, bitbltbuf);
  writeRegister(0x51, trxpos);
  writeRegister(0x52, trxreg);
  // TRXDIR goes last because writing it starts the transfer, which uses the three registers before
  // it.
  writeRegister(0x53, trxdir);
  backend->writeImageData(image, bytes);
}

void GSFrontEnd::writeVertex(float x, float y, double z, u8 vertexFog) {
  // Fills the slot for the next vertex from the current attributes; the caller advances
  // vertexCount afterwards.
  GSVertex& vx = vertexQueue[vertexCount % 6];
  vx.x = x;
  vx.y = y;
  vx.z = z;
  vx.r = r;
  vx.g = g;
  vx.b = b;
  vx.a = a;
  vx.q = q;
  vx.s = s;
  vx.t = t;
  vx.u = u;
  vx.v = v;
  vx.fog = vertexFog;
}

bool GSFrontEnd::drawBatchedStream(const u8* p, u32 nloop, u32 nreg, const u8* d) {
  // The position must come last, since writeVertex captures the colour, texture and fog values set
  // before it in the loop.
  const bool xyz = nreg >= 2 && (d[nreg - 1] == 0x4 || d[nreg - 1] == 0x5);
  int shape = -1;
  if (xyz && nreg == 4 && d[0] == 0xA && d[1] == 0x2 && d[2] == 0x1) shape = 0;
  else if (xyz && nreg == 3 && d[0] == 0x2 && d[1] == 0x1) shape = 1;
  else if (xyz && nreg == 2 && d[0] == 0x1) shape = 2;
  // These tests run before any data is consumed, so a false return leaves the stream to the
  // register-by-register path. Batching also requires paused history.
  if (shape < 0 || !backend || historyPaused != 1 || preferredSource.active || nloop < 3) return false;
  const u8 type = prim.type;
  if (type < 3 || type > 5) return false;

  std::vector<GSVertex>& out = batchVertices[shape];
  out.clear();
  // A loop adds at most one triangle, so three vertices per loop is the upper bound.
  out.reserve(size_t(3) * nloop);
  for (u32 loop = 0; loop < nloop; ++loop) {
    bool adc = false;
    for (u32 i = 0; i < nreg; ++i, p += 16) {
      const u64 lo = load64(p), hi = load64(p + 8);
      switch (d[i]) {
        case 0xA: fog = u8(hi >> 36); break;
        case 0x2: {
          u32 qb = u32(hi);
          float qf;
          std::memcpy(&s, &lo, 4);
          const u32 tb = u32(lo >> 32);
          std::memcpy(&t, &tb, 4);
          std::memcpy(&qf, &qb, 4);
          // A zero or NaN Q is replaced by 1.0 before it is stored.
          q = (qf == 0.0f || std::isnan(qf)) ? 1.0f : qf;
          break;
        }
        case 0x1:
          r = u8(lo);
          g = u8(lo >> 32);
          b = u8(hi);
          a = u8(hi >> 32);
          break;
        default: {
          // Positions are fixed point with four fraction bits: 0x18 is 24, and 24 * 0.0625 = 1.5.
          const float x = float(u32(lo & 0xFFFF)) * 0.0625f, y = float(u32((lo >> 32) & 0xFFFF)) * 0.0625f;
          adc = (hi >> 47) & 1;
          if (d[i] == 0x4) writeVertex(x, y, double((hi >> 4) & 0xFFFFFF), u8(hi >> 36));
          else writeVertex(x, y, double(u32(hi)), fog);
          break;
        }
      }
    }
    ++vertexCount;
    ++vertexKickCount;
    if (vertexCount >= 3) {
      // ADC suppresses the triangle but not the vertex, which still takes its place in the strip
      // or fan below.
      if (!adc) out.insert(out.end(), vertexQueue, vertexQueue + 3);
      if (type == 3) {
        vertexCount = 0;
      } else if (type == 4) {
        // A strip keeps its last two vertices: A, B, C, D give ABC and BCD.
        vertexQueue[0] = vertexQueue[1];
        vertexQueue[1] = vertexQueue[2];
        vertexCount = 2;
      } else {
        // A fan keeps its first vertex in slot 0: A, B, C, D give ABC and ACD.
        vertexQueue[1] = vertexQueue[2];
        vertexCount = 2;
      }
    }
  }
  if (!out.empty()) {
    GSPrimitiveRecord record;
    // One state record serves the whole batch, because the accepted descriptors change vertex
    // attributes and not drawing modes.
    buildPrimitive(record, 0);
    backend->drawVertexBatch(record.state, out.data(), u32(out.size() / 3));
  }
  // True even when ADC left nothing to draw: the data has been consumed and must not be replayed.
  return true;
}
