// Stub resolution, library kinds and the registry of guest export tables.
#include "iop/emu/iop_import_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

using test::enc::stubWord;

// Fills all eight bytes of the name field, padding with zeros, so a shorter name leaves nothing of
// a longer one behind. An eight-character name fills the field with no terminator.
void writeName(IopMemory& m, uint32_t at, const char* name) {
  char bytes[8] = {};
  std::memcpy(bytes, name, std::min<size_t>(8, std::strlen(name)));
  for (uint32_t k = 0; k < 8; ++k) m.write8(at + k, static_cast<uint8_t>(bytes[k]));
}

// A descriptor at `at` with `stubs` stubs; returns the first stub's address.
uint32_t writeDescriptor(IopMemory& m, uint32_t at, const char* name, uint16_t version, uint32_t stubs) {
  // Stub k imports export k, so a stub's number can be told from its address: it lies 8 * k bytes
  // past the first stub.
  std::vector<uint16_t> exports(stubs);
  for (uint32_t k = 0; k < stubs; ++k) exports[k] = static_cast<uint16_t>(k);
  return test::writeImportDescriptor(m, at, name, version, exports);
}

// Names match whole and without regard to case, so an extra letter or a trailing space gives
// Other. THREADMAN is a second name for the Thbase kind.
TEST(IopImportTable, LibraryKindsByName) {
  const std::pair<const char*, IopLibraryKind> cases[] = {
      {"sysmem", IopLibraryKind::Sysmem},   {"THREADMAN", IopLibraryKind::Thbase}, {"ThBase", IopLibraryKind::Thbase},
      {"thbasex", IopLibraryKind::Other},   {"sysmem ", IopLibraryKind::Other},    {"heaplib", IopLibraryKind::Heaplib},
      {"", IopLibraryKind::Other},          {"timrman", IopLibraryKind::Timrman},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(libraryKindFromName(name), kind) << name;
  // Pins the numeric values: counting from Sysmem = 1, Thbase is 4 and Other 19. An enumerator
  // inserted in the middle would shift them.
  EXPECT_EQ(static_cast<int>(libraryKindFromName("THREADMAN")), 4);
  EXPECT_EQ(static_cast<int>(libraryKindFromName("sysmem ")), 19);
}

TEST(IopImportTable, ResolvesStubsAndCachesThemPerGeneration) {
  IopMemory m;
  IopImportTable table(m);
  const uint32_t first = writeDescriptor(m, 0x2000, "stdio", 0x0102, 3);
  IopImportCall call;
  // Stubs are 8 bytes each, so first + 16 is the third one, number 2.
  ASSERT_TRUE(table.resolveStub(first + 16, stubWord(2), call));
  EXPECT_EQ(call.name, "stdio");
  EXPECT_EQ(call.exportNumber, 2);
  EXPECT_EQ(call.version, 0x0102);
  EXPECT_EQ(call.kind, IopLibraryKind::Stdio);
  // The executing stub word decides the export, not the descriptor's copy.
  ASSERT_TRUE(table.resolveStub(first + 16, stubWord(7), call));
  EXPECT_EQ(call.exportNumber, 7);
  // A write into the descriptor's pages makes the next call resolve afresh.
  writeName(m, 0x200C, "sysclib");
  ASSERT_TRUE(table.resolveStub(first + 16, stubWord(2), call));
  EXPECT_EQ(call.kind, IopLibraryKind::Sysclib);
  // Eight characters leave no room for a terminator in guest RAM, so the length of the name has to
  // be bounded by the field.
  writeName(m, 0x200C, "ABCDEFGH");
  ASSERT_TRUE(table.resolveStub(first, stubWord(0), call));
  EXPECT_EQ(call.name, "ABCDEFGH");
  // Past the terminating pair nothing resolves.
  EXPECT_FALSE(table.resolveStub(first + 32, stubWord(4), call));
}

TEST(IopImportTable, SearchStopsAt65516Bytes) {
  // Stubs are 8 bytes apart, so these are the distances on either side of 65516. For 65512 the
  // descriptor gets 65512 / 8 + 1 = 8190 stubs, the last of them exactly 65512 bytes past the
  // first; the other case adds one more stub.
  for (auto [distance, resolves] : {std::pair{65512u, true}, std::pair{65520u, false}}) {
    IopMemory m;
    IopImportTable table(m);
    const uint32_t first = writeDescriptor(m, 0x20000, "sysmem", 0x0101, distance / 8 + 1);
    IopImportCall call;
    EXPECT_EQ(table.resolveStub(first + distance, stubWord(0), call), resolves) << distance;
  }
}

// Lays out the magic at 0, the version at 8, the name at 12 and the exports from 20. Export k
// points to at + 0x10000 + 4 * k, so an address found later tells both its table and its index. No
// end marker is written; the list's end rests on the untouched word after it.
uint32_t writeExportTable(IopMemory& m, uint32_t at, const char* name, uint16_t version, uint32_t exports) {
  m.write32(at, kExportTableMagic);
  m.write16(at + 8, version);
  writeName(m, at + 12, name);
  for (uint32_t k = 0; k < exports; ++k) m.write32(at + 20 + 4 * k, at + 0x10000 + 4 * k);
  return at;
}

TEST(IopImportTable, RegistryPicksVersions) {
  IopMemory m;
  IopImportTable table(m);
  ASSERT_TRUE(table.registerLibrary(writeExportTable(m, 0x3000, "mylib", 0x0101, 2)));
  ASSERT_TRUE(table.registerLibrary(writeExportTable(m, 0x4000, "MyLib", 0x0103, 2)));
  // Both tables have major version 1 and names that differ only in case. The answer is export 1 of
  // the table at 0x4000 (0x4000 + 0x10000 + 4), so the newer 0x0103 wins over 0x0101.
  EXPECT_EQ(table.exportAddress("mylib", 1, 0x0102 | kRequireMajorVersion), 0x14004u);
  EXPECT_EQ(table.exportAddress("mylib", 0, 0x0201 | kRequireMajorVersion), 0u);
  // Index 2 is one past the end of a two-entry table and gives 0, the same answer as a missing
  // library.
  EXPECT_EQ(table.exportAddress("mylib", 2, 0x0102 | kRequireMajorVersion), 0u);
  ASSERT_TRUE(table.registerLibrary(writeExportTable(m, 0x5000, "mylib", 0x0103, 1)));
  EXPECT_EQ(table.libraryTableAddress("mylib", 0x0103), 0x4000u);  // equal versions: lower address
  // The segment bits are dropped before the lookup, so this releases the table registered as
  // 0x4000; the plain address below then finds nothing left to release.
  ASSERT_TRUE(table.releaseLibrary(0x80004000));
  EXPECT_EQ(table.libraryTableAddress("mylib", 0x0103), 0x5000u);
  EXPECT_FALSE(table.releaseLibrary(0x4000));
  // A null address and an address with no registered table give different error codes.
  EXPECT_EQ(table.setExportTableMode(0, 6), -214);
  EXPECT_EQ(table.setExportTableMode(0x6000, 6), -213);
  // 0xFFF9 lacks only bits 1 and 2. Mode 0xFF must set both and leave the upper byte of the
  // halfword as it was.
  m.write16(0x300A, 0xFFF9);
  EXPECT_EQ(table.setExportTableMode(0x3000, 0xFF), 0);
  EXPECT_EQ(m.read16(0x300A), 0xFFFF);
}

TEST(IopImportTable, RegistrationKeepsTheExportLimit) {
  IopMemory m;
  IopImportTable table(m);
  EXPECT_TRUE(table.registerLibrary(writeExportTable(m, 0x3000, "big", 0x0101, 1024)));
  // One export over the limit refuses the whole table instead of cutting it short, and the
  // registry keeps its single entry.
  EXPECT_FALSE(table.registerLibrary(writeExportTable(m, 0x8000, "bigger", 0x0101, 1025)));
  EXPECT_EQ(table.libraryCount(), 1u);
  // The address falls inside the table just written, at export 1019 (20 + 4 * 1019 = 0x1000),
  // which holds 0x18FEC.
  EXPECT_FALSE(table.registerLibrary(0x9000));  // no magic
}

TEST(IopImportTable, StateRoundTripAndRefusal) {
  IopMemory m;
  IopImportTable table(m);
  ASSERT_TRUE(table.registerLibrary(writeExportTable(m, 0x3000, "mylib", 0x0101, 3)));
  std::vector<uint8_t> state;
  table.saveState(state);
  // This second memory never receives the export table, so the address looked up below can come
  // only from the saved state.
  IopMemory other;
  IopImportTable copy(other);
  size_t cursor = 0;
  ASSERT_TRUE(copy.loadState(state.data(), state.size(), cursor));
  EXPECT_EQ(cursor, state.size());
  EXPECT_EQ(copy.exportAddress("mylib", 2, 0x0101), 0x13008u);
  std::vector<uint8_t> again;
  copy.saveState(again);
  EXPECT_EQ(state, again);
  std::vector<uint8_t> bad = state;
  bad[0] = 2;
  cursor = 0;
  EXPECT_FALSE(copy.loadState(bad.data(), bad.size(), cursor));
  // Every proper prefix of the state must be refused, wherever the cut falls. The cursor is set
  // back each time so that parsing starts at the first byte.
  for (size_t cut = 0; cut < state.size(); ++cut) {
    cursor = 0;
    EXPECT_FALSE(copy.loadState(state.data(), cut, cursor)) << cut;
  }
  // None of the refused loads may have disturbed the library that the good load put in.
  EXPECT_EQ(copy.libraryCount(), 1u);
}

}  // namespace
}  // namespace halx::iop
