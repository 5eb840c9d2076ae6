// XGKICK: copies a GIF packet out of data memory at one quadword per two
// cycles and delivers it whole once the EOP tag's data is in.
#include "vu/gif_tag.h"
#include "vu/vector_unit.h"

namespace halx::vu {


// Each call earns one credit and a quadword costs two; the loop spends what it can, and an odd
// credit stays for the next call.
void VectorUnit::stepXgkick() {
  if (!xgkickActive || !dataMemory || dataSize == 0) return;
  xgkickCredit += 1;
  const bool pow2 = (dataSize & (dataSize - 1)) == 0;
  auto wrap = [&](u64 a) { return static_cast<u32>(pow2 ? (a & (dataSize - 1)) : (a % dataSize)); };
  auto overflow = [&] {
    reportReservedInstruction(false, 0xFFFFFFFB);
    xgkickActive = false;
  };
  auto deliver = [&] {
    // Cleared before the callback, so a kick started from inside it would not be cancelled
    // afterwards.
    xgkickActive = false;
    if (host && host->submitPath1) host->submitPath1(xgkickBuffer.get(), xgkickPacketSize);
  };
  u8* buf = xgkickBuffer.get();
  while (xgkickActive) {
    if (xgkickCredit < 2) return;
    if (xgkickTagEnd > xgkickCopied) {
      u32 n = std::min((xgkickTagEnd - xgkickCopied) / 16, xgkickCredit / 2);
      if (xgkickCopied > 65536 - 16 * n) return overflow();
      u32 bytes = 16 * n;
      u32 src = wrap(static_cast<u64>(xgkickStart) + xgkickCopied);
      u32 done = 0;
      while (done < bytes) {
        // Splits the copy where data memory ends: with dataSize 4096 and src 4080, 32 bytes go as
        // 16, then 16 from address 0.
        u32 chunk = std::min(bytes - done, dataSize - src);
        std::memcpy(buf + xgkickCopied + done, dataMemory + src, chunk);
        done += chunk;
        src = 0;
      }
      xgkickCopied += bytes;
      xgkickCredit -= 2 * n;
      if (xgkickCopied >= xgkickTagEnd) {
        // A tag end of zero makes the next quadword be parsed as a tag.
        if (!xgkickEop) xgkickTagEnd = 0;
        else deliver();
      }
      continue;
    }
    xgkickCredit -= 2;
    if (xgkickCopied > 65520) return overflow();
    const u32 tagOffset = xgkickCopied;
    for (u32 k = 0; k < 16; ++k)
      buf[tagOffset + k] = dataMemory[wrap(static_cast<u64>(xgkickStart) + tagOffset + k)];
    xgkickCopied += 16;
    if (xgkickTagEnd == 0) {
      u64 length = gifTagDataBytes(buf + tagOffset);
      if (length + 16 > 65536ull - tagOffset) return overflow();
      // A tag at offset 0 with 32 data bytes ends at 48: three quadwords, six credits. The check
      // above keeps the cast lossless.
      xgkickTagEnd = tagOffset + 16 + static_cast<u32>(length);
      xgkickEop = gifTagEop(buf + tagOffset);
      if (xgkickEop) xgkickPacketSize = xgkickTagEnd;
    }
    // True at once for a tag without data, which the copy branch would never finish.
    if (xgkickCopied >= xgkickTagEnd) {
      if (!xgkickEop) xgkickTagEnd = 0;
      else deliver();
    }
  }
}

}  // namespace halx::vu
