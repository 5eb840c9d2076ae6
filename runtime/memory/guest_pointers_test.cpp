// The answers of every guest-pointer rule, pinned from the rules they
// replaced (one per caller family), so the merged rule keeps them.
#include "runtime/memory/guest_pointers.h"

#include <gtest/gtest.h>

#include "runtime/memory/ps2_memory.h"

namespace {

// Where a pointer lands: nowhere, RDRAM + offset, or scratchpad + offset.
struct Answer {
  char memory;  // 'n', 'r' or 's'
  // Zero when memory is 'n', so same() can compare both fields without a special case for null.
  u32 offset;
};
constexpr Answer kNull{'n', 0};
constexpr Answer ram(u32 offset) { return {'r', offset}; }
constexpr Answer spr(u32 offset) { return {'s', offset}; }

// One guest address and access size, with the expected landing place under guestPointer,
// guestPointerChecked, guestRecordPointer, guestBytes and guestResultPointer. guestPointer takes
// no size, so its column can name a place where the fitting rules give null, as for 0x01FFFFFE
// with 4 bytes.
struct Row {
  u32 addr, size;
  Answer pointer, checked, record, bytes, result;
};

// guestBytes answers for both the kernel's lenient rule and the file I/O
// buffer rule, which agreed on every address.
const Row kRows[] = {
    {0x00000100, 0x4, ram(0x100), ram(0x100), ram(0x100), ram(0x100), ram(0x100)},
    {0x00000102, 0x4, ram(0x102), ram(0x102), kNull, ram(0x102), ram(0x102)},
    {0x01FFFFFC, 0x4, ram(0x1fffffc), ram(0x1fffffc), ram(0x1fffffc), ram(0x1fffffc), ram(0x1fffffc)},
    {0x01FFFFFE, 0x4, ram(0x1fffffe), kNull, kNull, kNull, kNull},
    {0x02000010, 0x4, ram(0x10), kNull, kNull, ram(0x10), kNull},
    {0x10000000, 0x4, ram(0x0), kNull, kNull, ram(0x0), kNull},
    {0x1FFFFFF0, 0x10, ram(0x1fffff0), kNull, kNull, ram(0x1fffff0), kNull},
    {0x20000010, 0x4, ram(0x10), ram(0x10), ram(0x10), ram(0x10), ram(0x10)},
    {0x22000010, 0x4, ram(0x10), ram(0x10), kNull, ram(0x10), kNull},
    {0x30000010, 0x4, ram(0x10), ram(0x10), kNull, ram(0x10), kNull},
    {0x3FFFFFF0, 0x10, ram(0x1fffff0), ram(0x1fffff0), kNull, ram(0x1fffff0), kNull},
    {0x40000000, 0x4, ram(0x0), kNull, kNull, ram(0x0), ram(0x0)},
    {0x50000000, 0x4, ram(0x0), kNull, kNull, ram(0x0), kNull},
    {0x70000020, 0x4, spr(0x20), spr(0x20), spr(0x20), spr(0x20), spr(0x20)},
    {0x70003FFC, 0x4, spr(0x3ffc), spr(0x3ffc), spr(0x3ffc), spr(0x3ffc), spr(0x3ffc)},
    {0x70003FFE, 0x4, spr(0x3ffe), kNull, kNull, kNull, kNull},
    {0x70004000, 0x4, ram(0x0), kNull, kNull, ram(0x0), kNull},
    {0x80000010, 0x8, ram(0x10), ram(0x10), ram(0x10), ram(0x10), ram(0x10)},
    {0x81FFFFF8, 0x10, ram(0x1fffff8), kNull, kNull, kNull, kNull},
    {0xA1FFFFFC, 0x4, ram(0x1fffffc), ram(0x1fffffc), ram(0x1fffffc), ram(0x1fffffc), ram(0x1fffffc)},
    {0xB0000000, 0x4, ram(0x0), kNull, kNull, ram(0x0), kNull},
    {0xC0000000, 0x4, ram(0x0), kNull, kNull, ram(0x0), ram(0x0)},
    {0xE0000100, 0x4, ram(0x0), kNull, kNull, ram(0x0), ram(0x100)},
    {0xF0000010, 0x4, spr(0x10), spr(0x10), spr(0x10), spr(0x10), spr(0x10)},
    {0xF0003FFC, 0x8, spr(0x3ffc), kNull, kNull, kNull, kNull},
    {0x00100000, 0x2000000, ram(0x100000), kNull, kNull, kNull, kNull},
    {0x00000000, 0x0, ram(0x0), ram(0x0), ram(0x0), ram(0x0), ram(0x0)},
    {0x01FFFFFF, 0x1, ram(0x1ffffff), ram(0x1ffffff), kNull, ram(0x1ffffff), ram(0x1ffffff)},
};

// Runs every row through the five helpers on a real PS2Memory and turns each host pointer back
// into a memory and an offset, so the table does not depend on where the allocation lands.
TEST(GuestPointers, EveryRuleKeepsItsAnswers) {
  PS2Memory mem;
  ASSERT_TRUE(mem.initialize());
  u8* r = mem.rdram();
  auto where = [&](const u8* p) -> Answer {
    if (!p) return kNull;
    // The two memories touch, so the end bound must be exclusive: scratchpad + 0x4000 is already
    // RDRAM offset 0.
    if (p >= mem.scratchpad() && p < mem.scratchpad() + PS2_SCRATCHPAD_SIZE) return spr(u32(p - mem.scratchpad()));
    // EXPECT rather than ASSERT, because a fatal assertion returns void and this lambda must
    // return an Answer.
    EXPECT_TRUE(p >= r && p < r + PS2_RAM_SIZE);
    return ram(u32(p - r));
  };
  auto same = [](Answer a, Answer b) { return a.memory == b.memory && a.offset == b.offset; };
  for (const Row& row : kRows) {
    // All rows share the expectation lines below, so a failure message needs the address and size
    // to tell which row broke.
    SCOPED_TRACE(testing::Message() << std::hex << row.addr << " +" << row.size);
    EXPECT_TRUE(same(where(guestPointer(r, row.addr)), row.pointer));
    EXPECT_TRUE(same(where(guestPointerChecked(r, row.addr, row.size)), row.checked));
    EXPECT_TRUE(same(where(guestRecordPointer(r, row.addr, row.size)), row.record));
    EXPECT_TRUE(same(where(guestBytes(r, row.addr, row.size)), row.bytes));
    EXPECT_TRUE(same(where(guestResultPointer(r, row.addr, row.size)), row.result));
  }
  // Address 0x100 is aligned and mapped under each segment rule, so the null can come only from
  // the check on rdram.
  for (GuestSegments s : {GuestSegments::Wrapping, GuestSegments::Translated, GuestSegments::Strict,
                          GuestSegments::Stripped})
    EXPECT_EQ(guestSpanPointer(nullptr, 0x100, 4, {s, true, 1}), nullptr);
}

// Each memory's RDRAM pointer finds its own scratchpad: two memories in one
// process share nothing.
TEST(GuestPointers, ScratchpadFollowsItsOwnRdram) {
  PS2Memory a, b;
  ASSERT_TRUE(a.initialize());
  ASSERT_TRUE(b.initialize());
  // The two scratchpad windows, 0x70000000 and 0xF0000000, are split between the two memories;
  // both addresses reduce to offset 0x10.
  EXPECT_EQ(guestPointer(a.rdram(), 0x70000010), a.scratchpad() + 0x10);
  EXPECT_EQ(guestPointer(b.rdram(), 0xF0000010), b.scratchpad() + 0x10);
  // Different values at the same offset expose sharing: with one common scratchpad the second
  // store would replace the 1 before it is read back.
  a.scratchpad()[0x10] = 1;
  b.scratchpad()[0x10] = 2;
  EXPECT_EQ(*guestPointer(a.rdram(), 0x70000010), 1);
  EXPECT_EQ(*guestPointer(b.rdram(), 0x70000010), 2);
}

}  // namespace
