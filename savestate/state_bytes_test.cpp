/*
 * Pins the exact bytes ByteWriter produces and how ByteReader stops on bad input. The writer test
 * compares a whole record with literal bytes. The reader test runs short reads over one shared
 * buffer and checks ok() and position() after each, so it also fixes how far a failing read moves.
 */
#include "savestate/state_bytes.h"

#include <gtest/gtest.h>

namespace {

using savestate::ByteReader;
using savestate::ByteWriter;

TEST(StateBytes, WriterLaysFieldsOutLittleEndianWithoutPadding) {
  std::vector<u8> out;
  ByteWriter w(out);
  w.tag("ABCD");
  w.put<u32>(0x11223344);
  w.flag(true);
  w.put<u16>(0x5566);
  w.blob(std::vector<u8>{7, 8});
  w.text("hi");
  const std::vector<u8> expected = {'A', 'B', 'C', 'D', 0x44, 0x33, 0x22, 0x11, 1, 0x66, 0x55,
                                    2,   0,   0,   0,   7,    8,    2,    0,    0, 0,    'h', 'i'};
  EXPECT_EQ(out, expected);
}

TEST(StateBytes, ReaderFailsForGoodAtTheFirstShortOrBadField) {
  // Offset 4 serves several cases: its 2 is a bad strict flag, and the u32 there is 0x102 (258), a
  // blob length beyond the two bytes left after it. Offset 5 holds the length 1, followed by its
  // payload 9.
  const u8 bytes[] = {'A', 'B', 'C', 'D', 2, 1, 0, 0, 0, 9};
  struct Case {
    const char* name;
    bool (*read)(ByteReader&);
    bool ok;
    size_t position;
  } cases[] = {
      {"tag then words", [](ByteReader& r) { return r.tag("ABCD") && r.get<u32>() == 0x00000102; }, true, 8},
      {"wrong tag", [](ByteReader& r) { return r.tag("ABCE"); }, false, 4},
      {"loose flag takes 2", [](ByteReader& r) { r.skip(4); return r.flag() == 1; }, true, 5},
      {"strict flag refuses 2", [](ByteReader& r) { r.skip(4); r.strictFlag(); return r.ok(); }, false, 5},
      {"short word", [](ByteReader& r) { r.skip(8); return r.get<u32>() == 0; }, false, 8},
      {"sticky after a short read", [](ByteReader& r) { r.skip(8); r.get<u32>(); return r.get<u8>() == 0; }, false, 8},
      {"blob over its limit", [](ByteReader& r) { std::vector<u8> b; r.skip(5); return r.blob(b, 0); }, false, 9},
      {"blob within its limit", [](ByteReader& r) { std::vector<u8> b; r.skip(5); return r.blob(b, 1); }, true, 10},
      {"blob past the end", [](ByteReader& r) { std::vector<u8> b; r.skip(4); return r.blob(b, 1000); }, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(bytes, sizeof bytes, 0);
    c.read(r);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.position(), c.position);
    if (!c.ok) EXPECT_EQ(r.remaining(), 0u);
  }
  // A null pointer fails even at size 0, and a start past the end fails in the constructor, before
  // size minus position could wrap.
  EXPECT_FALSE(ByteReader(nullptr, 0, 0).ok());
  EXPECT_FALSE(ByteReader(bytes, 4, 5).ok());
}

}  // namespace
