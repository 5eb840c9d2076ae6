#include "sif/sif_copy.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/memory/guest_pointers.h"

namespace ps2_stubs {

namespace {

// Within one 16 KiB-aligned stretch of guest addresses a mapped range is one
// host stretch (RDRAM, its mirrors and the scratchpad are all aligned so),
// so runs are checked whole and only a refused run is walked byte by byte.
constexpr u32 kRun = 0x4000;

u32 runLength(u32 address, size_t left) {
  return static_cast<u32>(std::min<size_t>(left, kRun - (address & (kRun - 1))));
}

// First bytes of [address, address + n) that map, as one host stretch.
u8* mappedPrefix(u8* rdram, u32 address, u32 n, u32& mapped) {
  if (u8* p = guestPointerChecked(rdram, address, n)) {
    mapped = n;
    return p;
  }
  mapped = 0;
  u8* first = guestPointerChecked(rdram, address, 1);
  if (first)
    while (mapped < n && guestPointerChecked(rdram, address + mapped, 1)) ++mapped;
  return first;
}

// Calls run(host pointer, bytes, bytes done before) for each mapped run of
// the guest range, in address order, up to the first unmapped byte; the
// bytes covered.
template <typename Run>
size_t forEachMappedRun(u8* rdram, u32 address, size_t length, Run run) {
  size_t done = 0;
  while (done < length) {
    const u32 at = address + static_cast<u32>(done);
    const u32 want = runLength(at, length - done);
    u32 n = 0;
    u8* p = mappedPrefix(rdram, at, want, n);
    if (!p || !n) break;
    run(p, n, done);
    done += n;
    if (n < want) break;
  }
  return done;
}

std::atomic<u32> copyClampLines{0};
std::atomic<u32> zeroClampLines{0};

u32 clampSize(u32 size, u32 destination, const u32* source) {
  if (size <= kSifCopyClamp) return size;
  std::atomic<u32>& lines = source ? copyClampLines : zeroClampLines;
  if (lines.fetch_add(1) < 8) {
    if (source)
      std::fprintf(stderr, "[SifCallRpc] clamping copy size from %u to %u bytes (dst=0x%x src=0x%x)\n", size,
                   kSifCopyClamp, destination, *source);
    else
      std::fprintf(stderr, "[SifCallRpc] clamping zero size from %u to %u bytes (dst=0x%x)\n", size, kSifCopyClamp,
                   destination);
  }
  return kSifCopyClamp;
}

}  // namespace

u32 clampSifCopySize(u32 size, u32 destination, u32 source) { return clampSize(size, destination, &source); }

size_t mappedGuestLength(u8* rdram, u32 address, size_t length) {
  return forEachMappedRun(rdram, address, length, [](u8*, u32, size_t) {});
}

size_t readGuestChecked(u8* rdram, u32 address, u8* out, size_t length) {
  return forEachMappedRun(rdram, address, length, [out](u8* p, u32 n, size_t at) { std::memcpy(out + at, p, n); });
}

size_t writeGuestChecked(u8* rdram, u32 address, const u8* in, size_t length) {
  return forEachMappedRun(rdram, address, length, [in](u8* p, u32 n, size_t at) { std::memcpy(p, in + at, n); });
}

// As a forward byte loop: each destination run takes the source's mapped
// runs in turn, and an overlap ahead of the source repeats bytes as such a
// loop would.
u32 clampRpcCopy(u8* rdram, u32 destination, u32 source, u32 size) {
  if (!rdram || size == 0) return 0;
  size = clampSifCopySize(size, destination, source);
  u32 copied = 0;
  bool stopped = false;
  forEachMappedRun(rdram, destination, size, [&](u8* to, u32 n, size_t at) {
    if (stopped) return;
    const size_t got = forEachMappedRun(rdram, source + static_cast<u32>(at), n, [&](u8* from, u32 m, size_t off) {
      u8* d = to + off;
      if (d > from && d < from + m) {
        for (u32 i = 0; i < m; ++i) d[i] = from[i];
      } else {
        std::memmove(d, from, m);
      }
    });
    copied += static_cast<u32>(got);
    stopped = got < n;
  });
  return copied;
}

u32 clampRpcZeroFill(u8* rdram, u32 destination, u32 size) {
  if (!rdram || size == 0) return 0;
  size = clampSize(size, destination, nullptr);
  return static_cast<u32>(forEachMappedRun(rdram, destination, size, [](u8* p, u32 n, size_t) { std::memset(p, 0, n); }));
}

}  // namespace ps2_stubs
