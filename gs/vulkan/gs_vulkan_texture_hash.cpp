// Content hashes of decoded textures and the memo of a source's last hash.
#include "gs/vulkan/gs_vulkan_texture_hash.h"

#include <algorithm>

namespace {

u64 rotl(u64 x, int r) { return (x << r) | (x >> (64 - r)); }

// Each xor-shift and each multiply by an odd constant can be undone, so two different inputs never
// end as the same output here.
u64 fin(u64 z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

u64 pair(const u32* t) { return u64(t[1]) << 32 | t[0]; }

}  // namespace

TexelHash hashTexels(u32 width, u32 height, const u32* texels) {
  const u64 k = u64(width) << 32 | height;
  u64 l0 = k ^ 0x9E3779B97F4A7C15ull, l1 = (k * 0x94D049BB133111EBull) ^ 0xBF58476D1CE4E5B9ull;
  u64 l2 = (k >> 17) ^ 0xD6E8FEB86659FD93ull, l3 = k + 0x94D049BB133111EBull;
  // Widening before the multiply keeps large sizes from wrapping at 32 bits. A null pointer counts
  // as zero texels whatever the size says.
  const size_t count = texels ? size_t(width) * height : 0;
  // Alpha range in the same pass: each texel is read once.
  u8 lowest = 255, highest = 0;
  auto alphas = [&](const u32* t, size_t n) {
    for (size_t j = 0; j < n; ++j) {
      const u8 alpha = u8(t[j] >> 24);
      lowest = std::min(lowest, alpha);
      highest = std::max(highest, alpha);
    }
  };
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const u32* t = texels + i;
    alphas(t, 8);
    l0 = rotl((l0 ^ pair(t)) * 0x9E3779B185EBCA87ull, 27);
    l1 = rotl((l1 ^ pair(t + 2)) * 0xC2B2AE3D27D4EB4Full, 27);
    l3 = rotl((l3 ^ pair(t + 4)) * 0x165667B19E3779F9ull, 27);
    l2 = rotl((l2 ^ pair(t + 6)) * 0x85EBCA77C2B2AE63ull, 27);
  }
  // Has to run before the tail loop, which moves i to the end. A 3 x 5 texture has 15 texels: one
  // step of eight, then seven here.
  alphas(texels + i, count - i);
  for (; i < count; ++i) l0 = rotl(((u64(i) << 32) ^ texels[i] ^ l0) * 0x9E3779B185EBCA87ull, 27);
  TexelHash out;
  // l0 and l1 reach both halves, but l3 enters only low and l2 only high, so equality needs both
  // halves compared.
  out.low = fin((l3 * 0x9E3779B97F4A7C15ull) ^ (l1 >> 29) ^ l0);
  out.high = fin(l1 ^ (l2 * 0xBF58476D1CE4E5B9ull) ^ (l0 >> 31));
  // With no texels lowest is still 255 and highest 0; leaving here keeps the default 0..0 range.
  if (count == 0) return out;
  out.alphaMin = lowest;
  out.alphaMax = highest;
  return out;
}

const TexelHash* TextureHashMemo::find(const TextureSource& source) const {
  // An unused slot also has key 0, so a zero key could otherwise match it.
  if (source.key == 0) return nullptr;
  const Slot& slot = slots_[slotOf(source.key, source.version)];
  const TextureSource& held = slot.source;
  if (held.key != source.key || held.version != source.version || held.revision != source.revision ||
      held.width != source.width || held.height != source.height)
    return nullptr;
  return &slot.hash;
}

void TextureHashMemo::remember(const TextureSource& source, const TexelHash& hash) {
  if (source.key == 0) return;
  // One slot per key and version pair, without probing: whatever was there is overwritten, and a
  // pointer from an earlier find then shows the new hash.
  slots_[slotOf(source.key, source.version)] = {source, hash};
}
