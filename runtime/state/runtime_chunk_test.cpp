// The RT00 parser: every limit and check ends in its own message, and what
// parses re-encodes to the same bytes.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/state/runtime_chunk.h"

namespace machine_state {
namespace {

// A small valid set of tables that the tests encode as is or spoil in one place. Some values sit
// right on a bound: the first heap block ends at 0x200000 + 0x100 = 0x200100, exactly where the
// second starts, and alignedTop is 0x2000000, the end of RDRAM, which still parses. If this sample
// stops being valid, spoilt cases can report its fault instead of their own.
RuntimeTables sample() {
  RuntimeTables t;
  t.context[0] = 0x11;
  t.exitHandlers[3] = {{0x100000, 7}, {0x100010, 8}};
  t.syscallOverrides = {{-0x40, 0x120000}, {5, 0x130000}};
  t.mirrorOffsets = {0x800, 0x1000};
  t.heapStart = 0x200000, t.heapHighWater = 0x280000, t.heapEnd = 0x1FF8000, t.heapConfiguredBase = 0x200000;
  t.heapReady = true;
  t.heapBlocks = {{0x200000, 0x100, 0}, {0x200100, 0x80, 1}};
  t.alignedFloor = 0x1FF8000, t.alignedTop = 0x2000000;
  t.overlayName = "testovl.prg";
  t.modules = {{"boot.elf", 0x100000, 0x2000, 1}};
  return t;
}

std::vector<u8> encoded(const RuntimeTables& t) {
  std::vector<u8> out;
  encodeRuntimeChunk(t, out);
  return out;
}

// Folds both outcomes into one string, so a case that parses when it should fail shows "(parsed)"
// against the expected message.
std::string parseError(const std::vector<u8>& bytes) {
  RuntimeTables out;
  std::string error;
  return parseRuntimeChunk(bytes.data(), bytes.size(), out, &error) ? std::string("(parsed)") : error;
}

TEST(RuntimeChunk, ParsedTablesEncodeToTheSameBytes) {
  const std::vector<u8> bytes = encoded(sample());
  RuntimeTables back;
  std::string error;
  ASSERT_TRUE(parseRuntimeChunk(bytes.data(), bytes.size(), back, &error)) << error;
  // RuntimeTables declares no equality, so the round trip is compared as bytes. A field left out
  // by the encoder would not show in that, while the two checks below look at parsed values
  // directly.
  EXPECT_EQ(encoded(back), bytes);
  EXPECT_EQ(back.heapBlocks[1].free, 1);
  EXPECT_EQ(back.overlayName, "testovl.prg");
}

// The encoder writes the spoilt tables without refusing them, which leaves the refusal to the
// parser. The counts go one above a power of two, such as 4097 or 65537. Of the addresses,
// 0x1FFFF00 + 0x200 = 0x2000100 ends 0x100 past RDRAM, and the overlapping block starts at
// 0x2000F0, below the first one's end at 0x200100.
TEST(RuntimeChunk, ValuesOutsideTheirLimitsOrRdramAreRefusedWithTheirSection) {
  const struct {
    const char* what;
    std::function<void(RuntimeTables&)> spoil;
    const char* message;
  } cases[] = {
      {"threads", [](RuntimeTables& t) { for (s32 i = 0; i < 4097; ++i) t.exitHandlers[i] = {}; },
       "corrupt RT00 exit handlers in save state"},
      {"handlers", [](RuntimeTables& t) { t.exitHandlers[1].resize(4097); }, "corrupt RT00 exit handler vector"},
      {"overrides", [](RuntimeTables& t) { t.syscallOverrides.resize(4097); }, "corrupt RT00 syscall overrides"},
      {"mirrors", [](RuntimeTables& t) { t.mirrorOffsets.resize(4097); }, "corrupt RT00 syscall mirrors"},
      {"unaligned mirror", [](RuntimeTables& t) { t.mirrorOffsets = {0x802}; }, "corrupt RT00 syscall mirror address"},
      {"mirror past RDRAM", [](RuntimeTables& t) { t.mirrorOffsets = {0x2000000}; },
       "corrupt RT00 syscall mirror address"},
      {"heap start above end", [](RuntimeTables& t) { t.heapStart = 0x1FF9000; }, "corrupt RT00 guest heap header"},
      {"heap end past RDRAM", [](RuntimeTables& t) { t.heapEnd = 0x2000001; }, "corrupt RT00 guest heap header"},
      {"configured base past RDRAM", [](RuntimeTables& t) { t.heapConfiguredBase = 0x3000000; },
       "corrupt RT00 guest heap header"},
      {"blocks", [](RuntimeTables& t) { t.heapBlocks.assign(65537, {}); }, "corrupt RT00 guest heap header"},
      {"block past RDRAM", [](RuntimeTables& t) { t.heapBlocks = {{0x1FFFF00, 0x200, 0}}; },
       "corrupt RT00 guest heap block"},
      {"blocks overlap", [](RuntimeTables& t) { t.heapBlocks[1].address = 0x2000F0; }, "corrupt RT00 guest heap block"},
      {"blocks out of order", [](RuntimeTables& t) { std::swap(t.heapBlocks[0], t.heapBlocks[1]); },
       "corrupt RT00 guest heap block"},
      {"floor above top", [](RuntimeTables& t) { t.alignedFloor = 0x2000000, t.alignedTop = 0x1000000; },
       "corrupt RT00 overlay/module table"},
      {"top past RDRAM", [](RuntimeTables& t) { t.alignedTop = 0x2000010; }, "corrupt RT00 overlay/module table"},
      {"overlay name", [](RuntimeTables& t) { t.overlayName.assign(257, 'o'); }, "corrupt RT00 overlay/module table"},
      {"modules", [](RuntimeTables& t) { t.modules.resize(1025); }, "corrupt RT00 overlay/module table"},
      {"module name", [](RuntimeTables& t) { t.modules[0].name.assign(1025, 'm'); }, "corrupt RT00 module entry"},
  };
  for (const auto& c : cases) {
    RuntimeTables t = sample();
    c.spoil(t);
    EXPECT_EQ(parseError(encoded(t)), c.message) << c.what;
  }
}

TEST(RuntimeChunk, BadHeaderFlagsAndTruncationsAreRefused) {
  RuntimeTables plain;  // no exit handlers, overrides or mirrors: fixed offsets below
  plain.heapBlocks = {{0x200000, 0x10, 0}};
  plain.modules = {{"a", 0, 0, 1}};
  const std::vector<u8> bytes = encoded(plain);
  // The offsets follow the encoded order: version, context size and context take 4 + 4 + 1648
  // bytes, three zero counts 12 and four heap words 16, so the heap flag is at 1684. The flag
  // byte, the 4-byte block count and the block's address and size then put the block flag at 1697.
  // A new field ahead of either flag shifts these numbers.
  constexpr size_t kHeapFlag = 4 + 4 + 1648 + 4 + 4 + 4 + 16, kBlockFlag = kHeapFlag + 1 + 4 + 8;
  const struct {
    const char* what;
    size_t at;
    u8 value;
    const char* message;
  } flags[] = {
      {"version", 0, 2, "corrupt RT00 header in save state"},
      {"context size", 4, 0, "corrupt RT00 header in save state"},
      {"heap flag", kHeapFlag, 2, "corrupt RT00 guest heap header"},
      {"block used flag", kBlockFlag, 2, "corrupt RT00 guest heap block"},
      {"module loaded flag", bytes.size() - 1, 2, "corrupt RT00 module entry"},
  };
  // One byte changes per copy. For the flags, 2 is neither 0 nor 1; for the context size, zeroing
  // the low byte turns 1648 (0x670) into 1536 (0x600).
  for (const auto& f : flags) {
    std::vector<u8> spoilt = bytes;
    spoilt[f.at] = f.value;
    EXPECT_EQ(parseError(spoilt), f.message) << f.what;
  }
  // Lengths that stop just before something the parser needs: 1655 lacks the last context byte,
  // 1656 has the whole context but no handler count. The message names the section in which the
  // data ran out.
  const struct {
    size_t length;
    const char* message;
  } cuts[] = {
      {0, "corrupt RT00 header in save state"},          {1655, "corrupt RT00 header in save state"},
      {1656, "corrupt RT00 exit handlers in save state"}, {1660, "corrupt RT00 syscall overrides"},
      {1664, "corrupt RT00 syscall mirrors"},             {kHeapFlag, "corrupt RT00 guest heap header"},
      {kBlockFlag, "corrupt RT00 guest heap block"},      {kBlockFlag + 1, "corrupt RT00 overlay/module table"},
      {bytes.size() - 1, "corrupt RT00 module entry"},
  };
  for (const auto& c : cuts)
    EXPECT_EQ(parseError({bytes.begin(), bytes.begin() + long(c.length)}), c.message) << c.length;
  // The untouched bytes parse, so the refusals above come from the change made and not from the
  // plain tables.
  EXPECT_EQ(parseError(bytes), "(parsed)");
}

}  // namespace
}  // namespace machine_state
