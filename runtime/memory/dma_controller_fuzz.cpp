// Arbitrary DMA tag chains and register values through the chain walker,
// the queues and GIF path 3.
#include "runtime/memory/ps2_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PS2Memory* mem = [] {
    auto* m = new PS2Memory;
    if (!m->initialize()) std::abort();
    return m;
  }();
  if (size < 24) return 0;
  u32 words[6];
  std::memcpy(words, data, sizeof words);
  data += sizeof words;
  size -= sizeof words;
  // The chain lives at the start of RDRAM and of the scratchpad.
  std::memcpy(mem->rdram(), data, size < 0x10000 ? size : 0x10000);
  std::memcpy(mem->scratchpad(), data, size < PS2_SCRATCHPAD_SIZE ? size : PS2_SCRATCHPAD_SIZE);
  static const u32 channels[] = {0x10008000, 0x10009000, 0x1000A000, 0x1000D000, 0x1000D400};
  const u32 base = channels[words[0] % 5];
  mem->gif().connect((words[0] & 0x100) ? [](const u8*, u32) {} : GifPaths::Sink{});
  mem->gif().path3Masked = (words[0] >> 11) & 1;
  mem->storeRegisterWord(base + 0x10, words[1]);
  mem->storeRegisterWord(base + 0x20, words[2] & 0xFFFF);
  mem->storeRegisterWord(base + 0x30, words[3] & 0x7FFFFFF0);
  mem->storeRegisterWord(base + 0x80, words[4]);
  mem->writeHwRegister(base, words[5] | 0x100);
  mem->gif().path3Masked = 0;
  mem->flushGifPath3Queue(true);
  mem->flushDmaQueues();
  mem->dma().gifQueue.clear();
  mem->takePendingDmacCauses();
  return 0;
}
