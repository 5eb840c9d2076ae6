// Image transfers between the host and local memory and inside it.
#include "gs/cpu/gs_cpu_backend.h"

#include <algorithm>
#include <chrono>

namespace {

// Stores `count` host pixels of row y starting at column x.
template <u32 PSM>
void storeRow(u8* m, u32 bp, u32 bw, u32 x, u32 y, u32 count, const u8* src, u32 srcPixel) {
  // Byte addresses wrap at the end of local memory through this mask, so the size must be a power
  // of two.
  constexpr u32 mask = GS_LOCAL_MEMORY_BYTES - 1;
  while (count) {
    GsAddressWalker w(PSM, bp, bw, x, y);
    const u32 col = x % w.width;
    // A walker serves one span of w.width pixels, and x may start inside it. With a width of 64, x
    // = 60 and count = 10, the runs are 4 and then 6 pixels.
    const u32 run = std::min(count, w.width - col);
    const u64 base = w.base;
    const u16* row = w.row;
    for (u32 i = 0; i < run; ++i, ++srcPixel) {
      const u64 ua = base + row[col + i];
      if constexpr (PSM == PSMCT32 || PSM == PSMZ32) {
        std::memcpy(m + ((ua << 2) & mask), src + 4 * srcPixel, 4);
      } else if constexpr (PSM == PSMCT24 || PSM == PSMZ24) {
        // Three bytes are copied, leaving the word's top byte alone, where PSMT8H, PSMT4HL and
        // PSMT4HH keep their texels.
        std::memcpy(m + ((ua << 2) & mask), src + 3 * srcPixel, 3);
      } else if constexpr (PSM == PSMCT16 || PSM == PSMCT16S || PSM == PSMZ16 || PSM == PSMZ16S) {
        std::memcpy(m + ((ua << 1) & mask), src + 2 * srcPixel, 2);
      } else if constexpr (PSM == PSMT8) {
        m[ua & mask] = src[srcPixel];
      } else if constexpr (PSM == PSMT8H) {
        m[((ua << 2) + 3) & mask] = src[srcPixel];
      } else {
        // The even pixel is the low nibble: pixel 5 is the high half of source byte 2.
        const u8 nib = (srcPixel & 1) ? u8(src[srcPixel >> 1] >> 4) : u8(src[srcPixel >> 1] & 0xF);
        if constexpr (PSM == PSMT4) {
          // Two pixels share a byte, so the neighbour's nibble is read and put back.
          u8& b = m[(ua >> 1) & mask];
          b = (ua & 1) ? u8((b & 0x0F) | (nib << 4)) : u8((b & 0xF0) | nib);
        } else {
          u8& b = m[((ua << 2) + 3) & mask];
          b = (PSM == PSMT4HL) ? u8((b & 0xF0) | nib) : u8((b & 0x0F) | (nib << 4));
        }
      }
    }
    count -= run;
    x += run;
  }
}

using RowStore = void (*)(u8*, u32, u32, u32, u32, u32, const u8*, u32);

// Loads `count` pixels of row y from column x as host bytes (byte formats only).
template <u32 PSM>
void loadRow(const u8* m, u32 bp, u32 bw, u32 x, u32 y, u32 count, u8* dst) {
  constexpr u32 mask = GS_LOCAL_MEMORY_BYTES - 1;
  while (count) {
    GsAddressWalker w(PSM, bp, bw, x, y);
    const u32 col = x % w.width;
    const u32 run = std::min(count, w.width - col);
    for (u32 i = 0; i < run; ++i) {
      const u64 ua = w.base + w.row[col + i];
      if constexpr (PSM == PSMCT32 || PSM == PSMZ32) {
        std::memcpy(dst, m + ((ua << 2) & mask), 4);
        dst += 4;
      } else if constexpr (PSM == PSMCT24 || PSM == PSMZ24) {
        std::memcpy(dst, m + ((ua << 2) & mask), 3);
        dst += 3;
      } else if constexpr (PSM == PSMT8) {
        *dst++ = m[ua & mask];
      } else if constexpr (PSM == PSMT8H) {
        *dst++ = m[((ua << 2) + 3) & mask];
      } else {
        // What remains here are the 16-bit formats; rowLoadFor never instantiates this template
        // for 4-bit ones.
        std::memcpy(dst, m + ((ua << 1) & mask), 2);
        dst += 2;
      }
    }
    count -= run;
    x += run;
  }
}

using RowLoad = void (*)(const u8*, u32, u32, u32, u32, u32, u8*);

// Null sends localToHost down its pixel-by-pixel path, as happens for the three 4-bit formats.
RowLoad rowLoadFor(u32 psm) {
  switch (psm & 63) {
    case PSMCT32: return loadRow<PSMCT32>;
    case PSMCT24: return loadRow<PSMCT24>;
    case PSMCT16: return loadRow<PSMCT16>;
    case PSMCT16S: return loadRow<PSMCT16S>;
    case PSMT8: return loadRow<PSMT8>;
    case PSMT8H: return loadRow<PSMT8H>;
    case PSMZ32: return loadRow<PSMZ32>;
    case PSMZ24: return loadRow<PSMZ24>;
    case PSMZ16: return loadRow<PSMZ16>;
    case PSMZ16S: return loadRow<PSMZ16S>;
    default: return nullptr;
  }
}

// hostToLocal calls the result without a null check, having already left when hostBytesPerPixel
// was negative. A format given a byte count there therefore needs a case here.
RowStore rowStoreFor(u32 psm) {
  switch (psm & 63) {
    case PSMCT32: return storeRow<PSMCT32>;
    case PSMCT24: return storeRow<PSMCT24>;
    case PSMCT16: return storeRow<PSMCT16>;
    case PSMCT16S: return storeRow<PSMCT16S>;
    case PSMT8: return storeRow<PSMT8>;
    case PSMT4: return storeRow<PSMT4>;
    case PSMT8H: return storeRow<PSMT8H>;
    case PSMT4HL: return storeRow<PSMT4HL>;
    case PSMT4HH: return storeRow<PSMT4HH>;
    case PSMZ32: return storeRow<PSMZ32>;
    case PSMZ24: return storeRow<PSMZ24>;
    case PSMZ16: return storeRow<PSMZ16>;
    case PSMZ16S: return storeRow<PSMZ16S>;
    default: return nullptr;
  }
}

void countImageWrite(u32 psm) {
  GSCpuProfileCounters& c = gsCpuProfileCounters();
  // 0 stands for the 4-bit formats, which have less than a byte per pixel.
  switch (hostBytesPerPixel(psm)) {
    case 4: case 3: c.imageWrite32.fetch_add(1); break;
    case 2: c.imageWrite16.fetch_add(1); break;
    case 1: c.imageWriteT8.fetch_add(1); break;
    case 0: c.imageWriteT4.fetch_add(1); break;
    default: c.imageWriteOther.fetch_add(1); break;
  }
}

}  // namespace

// Resets the progress state, then acts by xdir: 2 performs the whole copy and 1 gathers the whole
// readback before returning, while 0 just waits for writeImageData. The mutex is held throughout,
// so localToLocal and localToHost must not take it.
void GSCpuBackend::beginTransfer(const GSTransferRegisters& regs) {
  std::lock_guard<std::mutex> lock(mutex);
  transfer = regs;
  status.nextX = regs.dsax;
  status.nextY = regs.dsay;
  status.totalPixels = u32(regs.rrw) * regs.rrh;
  status.donePixels = 0;
  status.direction = regs.xdir;
  status.remainingReadback = 0;
  // Bytes of a split pixel from an earlier transfer must not become the start of this one.
  partialPixelBytes = 0;
  if (regs.xdir == 2) {
    const bool profile = gsCpuProfilingEnabled();
    const auto start = profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    localToLocal();
    if (profile) {
      GSCpuProfileCounters& c = gsCpuProfileCounters();
      c.localCopyMicros.fetch_add(u64(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start).count()));
      c.localCopyCalls.fetch_add(1);
    }
  } else if (regs.xdir == 1) {
    localToHost();
  }
}

// Data may arrive in pieces of any size; hostToLocal resumes where the last piece stopped. When
// profiling, the time includes waiting for the mutex, and an empty call is still counted.
void GSCpuBackend::writeImageData(const u8* data, u32 bytes) {
  const bool profile = gsCpuProfilingEnabled();
  const auto start = profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (data && bytes) hostToLocal(data, bytes);
  }
  if (profile) {
    GSCpuProfileCounters& c = gsCpuProfileCounters();
    c.imageWriteMicros.fetch_add(u64(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start).count()));
    c.imageWriteCalls.fetch_add(1);
    c.imageWriteBytes.fetch_add(bytes);
  }
}

// Runs under the caller's lock and continues from donePixels. Any direction but 0 is ignored, so
// data after the last pixel is dropped.
void GSCpuBackend::hostToLocal(const u8* data, u32 bytes) {
  if (!memory || status.direction != 0 || transfer.rrw == 0 || transfer.rrh == 0 || status.totalPixels == 0) return;
  if (gsCpuProfilingEnabled()) countImageWrite(transfer.dpsm);
  const int bpp = hostBytesPerPixel(transfer.dpsm);
  if (bpp < 0) return;
  const RowStore store = rowStoreFor(transfer.dpsm);
  const u32 rrw = transfer.rrw;
  const u32 dbw = transfer.dbw ? transfer.dbw : 1;

  // Writes n pixels from src (pixel 0 at its first byte or low nibble).
  auto writePixels = [&](const u8* src, u32 n) {
    if (n == 0) return;
    const u32 done = status.donePixels;
    // The position comes from the pixel count: with rrw = 10, done = 23 and n = 12, writing starts
    // at column 3 of row 2 and ends in row 3.
    const u32 x0 = done % rrw;
    const u32 y0 = transfer.dsay + done / rrw;
    const u32 y1 = transfer.dsay + u32((u64(done) + n - 1) / rrw);
    // Once a piece crosses a row end, the whole width of the touched rows is marked; a piece
    // within one row marks exactly its n pixels.
    if (y1 > y0) markDirtyRect(transfer.dpsm, transfer.dbp, dbw, transfer.dsax, y0, rrw, y1 - y0 + 1);
    else markDirtyRect(transfer.dpsm, transfer.dbp, dbw, transfer.dsax + x0, y0, n, 1);
    u32 srcPixel = 0, col = x0, y = y0, left = n;
    while (left) {
      // The first run may start mid-row, later ones at column 0. In the example above the runs are
      // 7 and 5 pixels.
      const u32 run = std::min(left, rrw - col);
      store(memory, transfer.dbp, dbw, transfer.dsax + col, y, run, src, srcPixel);
      srcPixel += run;
      left -= run;
      col = 0;
      ++y;
    }
    status.donePixels += n;
    if (status.donePixels < status.totalPixels) {
      status.nextX = transfer.dsax + status.donePixels % rrw;
      status.nextY = transfer.dsay + status.donePixels / rrw;
    } else {
      // Direction 3 marks the transfer finished and makes the entry check of hostToLocal reject
      // further data.
      status.direction = 3;
      status.totalPixels = 0;
      partialPixelBytes = 0;
    }
  };

  if (bpp == 0) {
    // Every byte holds two whole pixels, so 4-bit data never splits a pixel.
    const u32 outstanding = status.totalPixels - status.donePixels;
    // An odd total leaves a spare nibble that must not be written: with 5 pixels outstanding, 3
    // bytes give 5 pixels and 2 bytes give 4. Comparing first also keeps 2 * bytes from
    // overflowing.
    const u32 n = bytes < (u64(outstanding) + 1) / 2 ? 2 * bytes : outstanding;
    writePixels(data, n);
    return;
  }
  // A pixel split across calls is completed from the front of this call.
  if (partialPixelBytes) {
    // Takes just what completes the pixel: a 24-bit pixel with 1 byte kept needs 2 more. If fewer
    // arrive, they are added and the wait goes on.
    const u32 take = std::min<u32>(u32(bpp) - partialPixelBytes, bytes);
    std::memcpy(partialPixel + partialPixelBytes, data, take);
    partialPixelBytes = u8(partialPixelBytes + take);
    data += take;
    bytes -= take;
    if (partialPixelBytes < u32(bpp)) return;
    partialPixelBytes = 0;
    writePixels(partialPixel, 1);
    // That pixel may have been the last one, in which case the remaining bytes are surplus.
    if (status.direction != 0) return;
  }
  const u32 outstanding = status.totalPixels - status.donePixels;
  const u32 n = std::min<u32>(outstanding, bytes / u32(bpp));
  writePixels(data, n);
  const u32 rest = bytes - n * u32(bpp);
  // Keeps the tail for the next call: 100 bytes of 24-bit data are 33 pixels and 1 byte over.
  // Nothing is kept once the transfer has finished.
  if (status.direction == 0 && rest > 0 && rest < u32(bpp)) {
    std::memcpy(partialPixel, data + n * u32(bpp), rest);
    partialPixelBytes = u8(rest);
  }
}

// Gathers the whole rectangle into readback up front, so memory writes made after beginTransfer do
// not alter what the host reads.
void GSCpuBackend::localToHost() {
  readback.clear();
  readbackPosition = 0;
  if (!memory) return;
  const u32 spsm = transfer.spsm & 63;
  u32 bits = 32;
  switch (hostBytesPerPixel(spsm)) {
    case 3: bits = 24; break;
    case 2: bits = 16; break;
    case 1: bits = 8; break;
    case 0: bits = 4; break;
    default: bits = 32; break;
  }
  const u64 count = u64(transfer.rrw) * transfer.rrh;
  const u32 sbw = transfer.sbw ? transfer.sbw : 1;
  // Byte formats load a row at a time, packed without padding between rows.
  if (const RowLoad load = rowLoadFor(spsm)) {
    const u32 unit = bits / 8;
    readback.resize(size_t(count) * unit);
    for (u32 row = 0; row < transfer.rrh; ++row)
      load(memory, transfer.sbp, sbw, transfer.ssax, transfer.ssay + row, transfer.rrw,
           readback.data() + size_t(row) * transfer.rrw * unit);
    status.donePixels = u32(count);
    status.remainingReadback = readback.size();
    return;
  }
  // Rounds up to whole bytes: 15 pixels of 4 bits are 60 bits, so 8 bytes.
  readback.reserve(size_t((bits * count + 7) / 8));
  const GSPixelReader read = pixelReaders[spsm];
  for (u64 k = 0; k < count; ++k) {
    const u32 x = transfer.ssax + u32(k % transfer.rrw), y = transfer.ssay + u32(k / transfer.rrw);
    const u32 v = read(memory, transfer.sbp, sbw, x, y);
    if (bits == 4) {
      // Each even pixel has already taken its successor as the high nibble. With an odd count the
      // last high nibble stays 0.
      if (k & 1) continue;
      u32 hi = 0;
      if (k + 1 < count)
        hi = read(memory, transfer.sbp, sbw, transfer.ssax + u32((k + 1) % transfer.rrw),
                  transfer.ssay + u32((k + 1) / transfer.rrw));
      readback.push_back(u8((v & 0xF) | ((hi & 0xF) << 4)));
      continue;
    }
    // Bytes go out lowest first, the order the host expects for little-endian pixels.
    for (u32 b = 0; b < bits / 8; ++b) readback.push_back(u8(v >> (8 * b)));
  }
  status.donePixels = u32(count);
  status.remainingReadback = readback.size();
}

// Copies one pixel at a time, so when the rectangles overlap a later read can see an earlier
// write, and the order set by dir decides the result.
void GSCpuBackend::localToLocal() {
  if (!memory) return;
  const u32 rrw = transfer.rrw, rrh = transfer.rrh;
  const u64 count = u64(rrw) * rrh;
  if (count > 0) {
    const u32 sbw = transfer.sbw ? transfer.sbw : 1, dbw = transfer.dbw ? transfer.dbw : 1;
    markDirtyRect(transfer.dpsm, transfer.dbp, dbw, transfer.dsax, transfer.dsay, rrw, rrh);
    const GSPixelReader read = pixelReaders[transfer.spsm & 63];
    for (u64 k = 0; k < count; ++k) {
      u32 u = u32(k % rrw), v = u32(k / rrw);
      // Bit 1 of dir runs columns from the right and bit 0 runs rows from the bottom. With rrw =
      // 16, k = 0 starts at column 15. Source and destination use the same offsets, so the image
      // is not mirrored.
      if (transfer.dir & 2) u = rrw - 1 - u;
      if (transfer.dir & 1) v = rrh - 1 - v;
      const u32 value = read(memory, transfer.sbp, sbw, transfer.ssax + u, transfer.ssay + v);
      writePixelTracked(transfer.dpsm, transfer.dbp, dbw, transfer.dsax + u, transfer.dsay + v, value);
    }
    status.donePixels = u32(count);
  }
  // Reached for an empty rectangle too, so such a transfer also ends as finished.
  status.direction = 3;
}

// Hands out the readback in successive pieces. It returns the number of bytes copied, which is
// less than asked near the end and 0 once drained or for a null destination.
u32 GSCpuBackend::readTransferData(void* destination, u32 bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!destination || bytes == 0 || readbackPosition >= readback.size()) return 0;
  const u32 n = u32(std::min<u64>(bytes, readback.size() - readbackPosition));
  std::memcpy(destination, readback.data() + readbackPosition, n);
  readbackPosition += n;
  status.remainingReadback = readback.size() - readbackPosition;
  return n;
}

GSTransferStatus GSCpuBackend::getTransferStatus() {
  std::lock_guard<std::mutex> lock(mutex);
  GSTransferStatus s = status;
  // Worked out from the buffer and its read position, not taken from the stored field.
  s.remainingReadback = readbackPosition < readback.size() ? readback.size() - readbackPosition : 0;
  return s;
}
