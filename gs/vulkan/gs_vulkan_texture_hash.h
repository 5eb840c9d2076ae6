// What a decoded texture is, by content: a 128-bit hash of its texels and
// size, and a memo that remembers the hash of a decoder source at one
// version, so a texture drawn again without a new decode is not hashed
// again. Two decodes of the same texels give the same hash and so share
// one GPU entry.
#pragma once

#include "platform/int_types.h"

#include <array>
#include <cstddef>

struct TexelHash {
  u64 low = 0, high = 0;
  u8 alphaMin = 0, alphaMax = 0;
};

// Four independent lanes over eight texels a step; the tail texels are
// mixed with their index. An empty texture has alpha range 0..0.
TexelHash hashTexels(u32 width, u32 height, const u32* texels);

// Where a texture comes from: the decoder's source key and its version,
// the size and the pack revision the hash was taken under.
struct TextureSource {
  u64 key = 0, version = 0, revision = 0;
  u32 width = 0, height = 0;
};

class TextureHashMemo {
 public:
  static constexpr std::size_t kSlots = 4096;
  static std::size_t slotOf(u64 key, u64 version) { return std::size_t((version ^ (key * u64(-1003))) % kSlots); }

  // The hash remembered for exactly this source; null when its slot holds
  // another one (a collision or a newer version) or nothing. A zero key is
  // never remembered.
  const TexelHash* find(const TextureSource& source) const;
  void remember(const TextureSource& source, const TexelHash& hash);
  void clear() { slots_.fill(Slot{}); }

 private:
  struct Slot {
    TextureSource source;
    TexelHash hash;
  };
  std::array<Slot, kSlots> slots_{};
};
