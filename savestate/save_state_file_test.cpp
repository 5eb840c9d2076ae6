/*
 * Checks the save-state container against a byte-exact reference file, against deliberately
 * damaged files and against real file system failures. The corruption tests start from a valid
 * file, edit it, recompute the checksums that would hide the edit, and compare the exact message
 * to prove which check refused it. Small builders supply the inputs, and tests that touch the disk
 * work inside a scratch folder. Several offsets and sizes in the cases follow from the 192-byte
 * header, the 16-byte chunk head and the chunk lengths in baseFile, so these have to change
 * together.
 */
#include "savestate/save_state_file.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/files.h"
#include "savestate/checksums.h"
#include "savestate/savestate_test_support.h"
#include "savestate/test_inputs.h"

namespace savestate {
namespace {

using namespace savestate::testing;
using Bytes = std::vector<uint8_t>;

// Takes two digits per byte, so "484c" gives 0x48, 0x4c. A lone last digit is ignored.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Copies the characters without a terminating NUL: "hello" becomes 5 bytes.
Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Written by an independent Python script (zlib.crc32, FNV-1a by hand):
// game id "QIRN-03E", entry 0x100008, overlay "ovl_town", time 1700000000,
// one chunk "GS00" v1 "hello"; too small to compress.
const char kGoldenHex[] =
    "484c56525354415401000000000000005149524e2d30334500000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000008001000000000006f766c5f"
    "746f776e000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000f1536500000000150000000000000015000000000000001b94f576256eedf9"
    "01000000ffd5e4bc47533030010000000500000086a6103668656c6c6f";

// Has to describe the same content as kGoldenHex; a change to a value here needs a matching change
// in the hex text.
SaveStateFile goldenFile() {
  SaveStateFile f;
  f.setGameId("QIRN-03E");
  f.setOverlayName("ovl_town");
  f.header.elfEntry = 0x100008;
  f.header.captureTime = 1700000000;
  f.setChunk(chunkTag("GS00"), 1, bytesOf("hello"));
  return f;
}

TEST(SaveStateFile, MatchesIndependentlyBuiltFile) {
  const Bytes golden = fromHex(kGoldenHex);
  // 192 header bytes, 16 bytes of chunk head and 5 bytes of data.
  ASSERT_EQ(golden.size(), 213u);
  EXPECT_EQ(serialized(goldenFile()), golden);
  // The file holds ff d5 e4 bc at this offset, which reads as 0xbce4d5ff in little-endian order.
  EXPECT_EQ(loadU32(golden, 188), 0xbce4d5ffu);
  EXPECT_EQ(loadU32(golden, 192 + 12), 0x3610a686u);  // zlib.crc32(b"hello")

  SaveStateFile back;
  std::string error;
  ASSERT_TRUE(SaveStateFile::readBuffer(golden.data(), golden.size(), back, &error)) << error;
  EXPECT_EQ(headerGameId(back.header), "QIRN-03E");
  EXPECT_STREQ(back.header.overlayName, "ovl_town");
  EXPECT_EQ(back.header.elfEntry, 0x100008u);
  EXPECT_EQ(back.header.captureTime, 1700000000u);
  ASSERT_EQ(back.chunks.size(), 1u);
  // Written as a number so that a mistake in chunkTag cannot cancel itself out.
  EXPECT_EQ(back.chunks[0].tag, 0x30305347u);
  EXPECT_EQ(back.chunks[0].data, bytesOf("hello"));
}

TEST(SaveStateFile, EmptyFileIsJustTheHeader) {
  const Bytes bytes = serialized(SaveStateFile());
  ASSERT_EQ(bytes.size(), 192u);
  SaveStateHeader h;
  ASSERT_TRUE(SaveStateFile::parseHeader(bytes.data(), bytes.size(), h, nullptr));
  EXPECT_EQ(h.flags, 0u);
  EXPECT_EQ(h.payloadSize, 0u);
  EXPECT_EQ(h.storedSize, 0u);
  // The FNV-1a starting value, which is the hash of zero bytes.
  EXPECT_EQ(h.payloadHash, 0xcbf29ce484222325ull);
  EXPECT_EQ(h.headerCrc, 0x964b4268u);  // Python zlib.crc32 of the 188 bytes
  SaveStateFile back;
  // Gives the output a chunk beforehand, to show that a successful read replaces the list instead
  // of adding to it.
  back.setChunk(chunkTag("XXXX"), 1, {1});
  ASSERT_TRUE(SaveStateFile::readBuffer(bytes.data(), bytes.size(), back, nullptr));
  EXPECT_TRUE(back.chunks.empty());
}

TEST(SaveStateFile, ChunkListSemantics) {
  SaveStateFile f;
  f.setChunk(chunkTag("GS00"), 1, {1, 2});
  f.setChunk(chunkTag("KERN"), 1, {});
  f.setChunk(chunkTag("IOP0"), 1, {3});
  f.setChunk(chunkTag("GS00"), 2, {9, 9, 9});  // replaces in place
  f.setChunk(chunkTag("THMB"), 1, {7, 7});      // set last, stored first
  // Five calls leave four chunks because the second GS00 reuses the first one's slot, which is why
  // index 0 holds version 2.
  ASSERT_EQ(f.chunks.size(), 4u);
  EXPECT_EQ(f.chunks[0].tag, chunkTag("GS00"));
  EXPECT_EQ(f.chunks[0].version, 2u);
  ASSERT_NE(f.findChunk(chunkTag("IOP0")), nullptr);
  EXPECT_EQ(f.findChunk(chunkTag("NONE")), nullptr);

  const Bytes bytes = serialized(f);
  SaveStateFile back;
  ASSERT_TRUE(SaveStateFile::readBuffer(bytes.data(), bytes.size(), back, nullptr));
  // The test sets no flag itself; serializing derives it from the presence of a THMB chunk.
  EXPECT_TRUE(back.header.flags & kSaveStateFlagThumbnail);
  // THMB moves to the front and the others keep their insertion order.
  const uint32_t order[] = {chunkTag("THMB"), chunkTag("GS00"), chunkTag("KERN"), chunkTag("IOP0")};
  ASSERT_EQ(back.chunks.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back.chunks[i].tag, order[i]) << i;
  EXPECT_EQ(back.chunks[1].data, (Bytes{9, 9, 9}));
  EXPECT_TRUE(back.chunks[2].data.empty());

  Bytes record;
  appendChunkRecord(record, SaveStateChunk{chunkTag("KERN"), 1, {}});
  // With no data the record is just its head: tag, version 1, then zero for both length and CRC.
  EXPECT_EQ(record, (Bytes{'K', 'E', 'R', 'N', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SaveStateFile, TextsAreCutTo63AndOtherFlagBitsKept) {
  SaveStateFile f;
  f.setGameId(std::string(80, 'g'));
  // Exactly the field's size, the smallest length that still loses a character to the terminator.
  f.setOverlayName(std::string(64, 'o'));
  EXPECT_EQ(headerGameId(f.header), std::string(63, 'g'));
  // The two known flags contradict the content, as there is no thumbnail and no payload to
  // compress, so writing has to clear them. The top bit has no meaning to the writer and has to
  // survive.
  f.header.flags = 0x80000000u | kSaveStateFlagThumbnail | kSaveStateFlagCompressed;
  f.header.gameId[63] = 'x';  // forced back to NUL on writing
  const Bytes bytes = serialized(f);
  // The last byte of each text field: 16 + 63 = 79 for the game id and 88 + 63 = 151 for the
  // overlay name.
  EXPECT_EQ(bytes[79], 0);
  EXPECT_EQ(bytes[151], 0);
  SaveStateHeader h;
  ASSERT_TRUE(SaveStateFile::parseHeader(bytes.data(), bytes.size(), h, nullptr));
  EXPECT_EQ(h.flags, 0x80000000u);  // no THMB, nothing compressed
  EXPECT_EQ(std::string(h.overlayName), std::string(63, 'o'));
}

TEST(SaveStateFile, LargeStateCompressesAndRoundTrips) {
  SaveStateFile f;
  f.setGameId("QIRN-03E");
  Bytes image = testinputs::machineImage(4u << 20);
  // Passes a copy, since setChunk takes over the vector it is given and `image` is compared again
  // after the round trip.
  f.setChunk(chunkTag("RDRM"), 1, Bytes(image));
  f.setChunk(chunkTag("NOIS"), 1, testinputs::randomBytes(5000));
  f.setChunk(chunkTag("EMPT"), 1, {});
  const Bytes bytes = serialized(f);
  SaveStateHeader h;
  ASSERT_TRUE(SaveStateFile::parseHeader(bytes.data(), bytes.size(), h, nullptr));
  EXPECT_TRUE(h.flags & kSaveStateFlagCompressed);
  // Three chunk heads plus the data; the empty chunk adds its 16-byte head and nothing else.
  EXPECT_EQ(h.payloadSize, 3 * 16 + image.size() + 5000);
  EXPECT_LT(h.storedSize, h.payloadSize / 2);
  SaveStateFile back;
  std::string error;
  ASSERT_TRUE(SaveStateFile::readBuffer(bytes.data(), bytes.size(), back, &error)) << error;
  ASSERT_EQ(back.chunks.size(), 3u);
  EXPECT_EQ(back.chunks[0].data, image);
  EXPECT_EQ(back.chunks[1].data, f.chunks[1].data);
}

// One base file per storage kind; each case edits it and keeps every check
// before the aimed one passing.
struct Corruption {
  const char* name;
  // Selects which of the two base files the edit is applied to.
  bool compressed;
  // Changes the file bytes in place, including any checksum that must be valid again for the aimed
  // check to be reached.
  std::function<void(Bytes&)> edit;
  // The full expected text, the same for readFile and readBuffer.
  const char* message;
};

// Repeated bytes make the payload compress and random bytes keep it raw. The raw lengths 300 and
// 200 are built into the cases: the second record starts at 192 + 16 + 300, and the payload is 532
// bytes long.
Bytes baseFile(bool compressed) {
  SaveStateFile f;
  f.setGameId("QIRN-03E");
  f.setChunk(chunkTag("GS00"), 1, compressed ? Bytes(3000, 0x11) : testinputs::randomBytes(300));
  f.setChunk(chunkTag("KERN"), 1, compressed ? Bytes(2000, 0x22) : testinputs::randomBytes(200, 9));
  Bytes b = serialized(f);
  // Guards the table: if the storage kind came out differently, the cases would reach other checks
  // than the ones they name.
  EXPECT_EQ((loadU32(b, 12) & kSaveStateFlagCompressed) != 0, compressed);
  return b;
}

// Writes one header field and renews the header CRC, so the edit gets past the checksum and is
// judged by its value. A width other than 4 writes 8 bytes.
void headerEdit(Bytes& b, size_t at, uint64_t value, int width) {
  if (width == 4) storeU32(b, at, static_cast<uint32_t>(value));
  else storeU64(b, at, value);
  fixHeaderCrc(b);
}

// The cases roughly follow the order of the checks in readBuffer. Edits that leave the header CRC
// stale expect the CRC message, while those aimed deeper renew it, and the payload hash too when
// they touch chunk records. Limits are exceeded by one: 0x10000001 for sizes and 1025 for the
// count. The impossible ratio uses 0x10000000, which passes the size limit but is far more than
// 255 times the small stored block. A count of 3 finds no room for a third head after 532 bytes,
// and a count of 1 leaves the second record unread.
const Corruption kCorruptions[] = {
    {"shorter than header", false, [](Bytes& b) { b.resize(191); }, "save state file size is out of valid range"},
    {"magic", false, [](Bytes& b) { b[3] = 'X'; fixHeaderCrc(b); }, "invalid save state magic (expected HLVRSTAT)"},
    {"version", false, [](Bytes& b) { headerEdit(b, 8, 2, 4); }, "unsupported save state format version"},
    {"header CRC field", false, [](Bytes& b) { b[188] ^= 1; }, "save state header CRC32 mismatch"},
    {"flags bit", false, [](Bytes& b) { b[14] ^= 0x10; }, "save state header CRC32 mismatch"},
    {"game id bit", false, [](Bytes& b) { b[20] ^= 0x01; }, "save state header CRC32 mismatch"},
    {"capture time bit", false, [](Bytes& b) { b[155] ^= 0x80; }, "save state header CRC32 mismatch"},
    {"chunk count bit", false, [](Bytes& b) { b[184] ^= 0x01; }, "save state header CRC32 mismatch"},
    {"payload size limit", false, [](Bytes& b) { headerEdit(b, 160, 0x10000001, 8); }, "save state payload exceeds size limit"},
    {"stored size limit", false, [](Bytes& b) { headerEdit(b, 168, 0x10000001, 8); }, "save state payload exceeds size limit"},
    {"chunk count limit", false, [](Bytes& b) { headerEdit(b, 184, 1025, 4); }, "save state chunk count exceeds limit"},
    {"truncated payload", true, [](Bytes& b) { b.resize(b.size() - 1); }, "save state compressed payload size mismatch"},
    {"stored size vs file", false, [](Bytes& b) { headerEdit(b, 168, b.size() - 192 + 1, 8); }, "save state compressed payload size mismatch"},
    {"corrupt block", true, [](Bytes& b) { b.resize(b.size() - 3); headerEdit(b, 168, b.size() - 192, 8); }, "save state decompression failed (corrupt block)"},
    {"payload size vs block", true, [](Bytes& b) { headerEdit(b, 160, loadU32(b, 160) + 1, 8); }, "save state decompression failed (corrupt block)"},
    {"impossible ratio", true, [](Bytes& b) { headerEdit(b, 160, 0x10000000, 8); }, "save state decompression failed (corrupt block)"},
    {"uncompressed size", false, [](Bytes& b) { headerEdit(b, 160, loadU32(b, 160) - 1, 8); }, "uncompressed save state size mismatch"},
    {"wrong hash", false, [](Bytes& b) { b[176] ^= 1; fixHeaderCrc(b); }, "save state payload integrity hash mismatch"},
    {"payload byte", false, [](Bytes& b) { b[300] ^= 1; }, "save state payload integrity hash mismatch"},
    {"compressed payload byte", true, [](Bytes& b) { b[b.size() - 1] ^= 1; }, "save state payload integrity hash mismatch"},
    {"one chunk too many", false, [](Bytes& b) { headerEdit(b, 184, 3, 4); }, "corrupt chunk header in save state"},
    {"chunk length", false, [](Bytes& b) { storeU32(b, 192 + 8, 100000); fixPayloadHash(b); fixHeaderCrc(b); }, "failed to read chunk bytes in save state"},
    {"chunk data", false, [](Bytes& b) { b[192 + 16] ^= 1; fixPayloadHash(b); fixHeaderCrc(b); }, "chunk CRC32 mismatch in save state"},
    {"chunk CRC", false, [](Bytes& b) { b[192 + 12] ^= 1; fixPayloadHash(b); fixHeaderCrc(b); }, "chunk CRC32 mismatch in save state"},
    {"second chunk CRC", false, [](Bytes& b) { b[192 + 16 + 300 + 12] ^= 1; fixPayloadHash(b); fixHeaderCrc(b); }, "chunk CRC32 mismatch in save state"},
    {"chunk count short", false, [](Bytes& b) { headerEdit(b, 184, 1, 4); }, "trailing unread bytes in save state payload"},
    {"no chunks, payload", false, [](Bytes& b) { headerEdit(b, 184, 0, 4); }, "trailing unread bytes in save state payload"},
};

TEST(SaveStateFile, RefusesCorruptFilesWithTheirMessageAndKeepsTheOutput) {
  ScratchDir dir;
  for (const auto& c : kCorruptions) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so edits do not add up.
    Bytes b = baseFile(c.compressed);
    c.edit(b);
    const std::string path = dir.path + "/slot1.ps2state";
    ASSERT_TRUE(platform::atomicWriteFile(path, b));
    // readFile repeats the size check of readBuffer with the same text, so one expected message
    // fits both routes.
    for (bool fromDisk : {false, true}) {
      SaveStateFile out;
      // Filled with recognisable content, so a partial write to the output by a failed read would
      // show below.
      out.setGameId("untouched");
      out.setChunk(chunkTag("KEEP"), 7, {1, 2, 3});
      std::string error;
      bool ok = fromDisk ? SaveStateFile::readFile(path, out, &error)
                         : SaveStateFile::readBuffer(b.data(), b.size(), out, &error);
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.message);
      EXPECT_EQ(headerGameId(out.header), "untouched");
      ASSERT_EQ(out.chunks.size(), 1u);
      EXPECT_EQ(out.chunks[0].tag, chunkTag("KEEP"));
      EXPECT_EQ(out.chunks[0].data, (Bytes{1, 2, 3}));
    }
  }
}

TEST(SaveStateFile, ParseHeaderChecksLengthFirst) {
  Bytes b = baseFile(false);
  SaveStateHeader h{};
  std::string error;
  // The buffer holds a full file, so the refusal comes from the stated length alone.
  EXPECT_FALSE(SaveStateFile::parseHeader(b.data(), 191, h, &error));
  EXPECT_EQ(error, "save state file is smaller than header size");
  // A null pointer with a sufficient length has to be refused before the magic is compared.
  EXPECT_FALSE(SaveStateFile::parseHeader(nullptr, 192, h, &error));
  EXPECT_EQ(error, "save state file is smaller than header size");
  // Repeats the refusal without an error string, which callers may leave out.
  EXPECT_FALSE(SaveStateFile::parseHeader(nullptr, 192, h, nullptr));
}

TEST(SaveStateFile, ReadFileErrors) {
  ScratchDir dir;
  SaveStateFile out;
  std::string error;
  EXPECT_FALSE(SaveStateFile::readFile(dir.path + "/missing.ps2state", out, &error));
  EXPECT_EQ(error, "failed to stat save state file: No such file or directory");
  // 100 bytes is below the 192-byte header, so the size check refuses the file before its content
  // is looked at.
  ASSERT_TRUE(platform::atomicWriteFile(dir.path + "/small", Bytes(100, 0)));
  EXPECT_FALSE(SaveStateFile::readFile(dir.path + "/small", out, &error));
  EXPECT_EQ(error, "save state file size is out of valid range");
  // The folder exists, so stat succeeds; it is refused for not being a regular file.
  EXPECT_FALSE(SaveStateFile::readFile(dir.path, out, &error));
  EXPECT_EQ(error, "save state file size is out of valid range");
}

// Names in `folder` other than `keep` (left-over temporaries).
std::vector<std::string> strays(const std::string& folder, const std::string& keep) {
  std::vector<std::string> out;
  // Subfolders are listed as well as files, which the last test relies on.
  for (const auto& e : platform::listDirectory(folder))
    if (e.name != keep) out.push_back(e.name);
  return out;
}

TEST(SaveStateFile, WriteCreatesFoldersReplacesAndLeavesNoTemporary) {
  ScratchDir dir;
  const std::string folder = dir.path + "/savestates/QIRN-03E";
  const std::string path = folder + "/slot1.ps2state";
  std::string error;
  // Neither of the two folder levels exists yet, so this write has to create both.
  ASSERT_TRUE(SaveStateFile::writeFile(path, goldenFile(), &error)) << error;
  SaveStateFile second = goldenFile();
  second.setChunk(chunkTag("GS00"), 1, bytesOf("second"));
  // The same path again: the folder now exists and the earlier file has to give way.
  ASSERT_TRUE(SaveStateFile::writeFile(path, second, &error)) << error;
  SaveStateFile back;
  ASSERT_TRUE(SaveStateFile::readFile(path, back, &error)) << error;
  // `at` throws on an empty list, so a missing chunk fails the test instead of reading out of
  // bounds.
  EXPECT_EQ(back.chunks.at(0).data, bytesOf("second"));
  EXPECT_TRUE(strays(folder, "slot1.ps2state").empty());
}

TEST(SaveStateFile, WriteRefusals) {
  ScratchDir dir;
  std::string error;
  const std::string path = dir.path + "/slot1.ps2state";
  EXPECT_FALSE(SaveStateFile::writeFile("", goldenFile(), &error));
  EXPECT_EQ(error, "save state path is empty");

  SaveStateFile many;
  // Distinct tags, one chunk more than the limit of 1024. Dropping one below reaches the limit
  // exactly, which has to be accepted.
  for (uint32_t i = 0; i < 1025; ++i) many.chunks.push_back({i, 1, {}});
  EXPECT_FALSE(SaveStateFile::writeFile(path, many, &error));
  EXPECT_EQ(error, "save state chunk count exceeds limit");
  many.chunks.pop_back();
  EXPECT_TRUE(SaveStateFile::writeFile(path, many, &error)) << error;
  ::unlink(path.c_str());

  SaveStateFile big;
  // With its 16-byte head this chunk makes the payload one byte too large; 16 bytes less than the
  // maximum would still fit.
  big.setChunk(chunkTag("RDRM"), 1, Bytes(kSaveStateMaxPayload - 15));
  EXPECT_FALSE(SaveStateFile::writeFile(path, big, &error));
  EXPECT_EQ(error, "save state payload exceeds maximum allowed size");
  // The earlier accepted file was unlinked, so a file found here would have to come from the
  // refused write.
  EXPECT_FALSE(platform::fileExists(path));

  // A regular file where a folder is needed, so no directory can be created below it.
  ASSERT_TRUE(platform::atomicWriteFile(dir.path + "/plain", Bytes{1}));
  EXPECT_FALSE(SaveStateFile::writeFile(dir.path + "/plain/sub/slot1.ps2state", goldenFile(), &error));
  // Compares the prefix alone because the rest is the system's error text.
  EXPECT_EQ(error.rfind("failed to create save state directory: ", 0), 0u) << error;
}

TEST(SaveStateFile, FailedWritesKeepTheOldFileAndRemoveTheTemporary) {
  ScratchDir dir;
  std::string error;
  const std::string path = dir.path + "/slot1.ps2state";
  ASSERT_TRUE(SaveStateFile::writeFile(path, goldenFile(), &error));
  // Kept for the comparison at the end, after the three failed writes.
  const auto before = platform::readFile(path);

  // The temporary cannot be created: its name is too long for the folder.
  const std::string longName = dir.path + "/" + std::string(250, 's');
  // 250 characters fit the usual 255-byte limit for one name, so it is the longer temporary name
  // that fails.
  EXPECT_FALSE(SaveStateFile::writeFile(longName, goldenFile(), &error));
  EXPECT_EQ(error, "failed to open temporary save state file for writing");

  // The disk fills up half-way: the file-size limit makes write() fail.
  SaveStateFile large;
  // Random data does not compress, so the file stays far above the 4096-byte limit set below.
  large.setChunk(chunkTag("NOIS"), 1, testinputs::randomBytes(200000));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, write returns an
  // error that writeFile can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowers the soft limit alone; the hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and the signal handler are restored, so the
  // test framework's own output is not caught by the limit.
  bool wrote = SaveStateFile::writeFile(path, large, &error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(error, "failed while writing save state file");

  // The target is a folder, so the rename cannot replace it.
  const std::string folderTarget = dir.path + "/slot2.ps2state";
  // The temporary can be created and written here, so the failure comes from the last step: a file
  // cannot be renamed over a directory.
  ASSERT_TRUE(platform::createDirectories(folderTarget));
  EXPECT_FALSE(SaveStateFile::writeFile(folderTarget, goldenFile(), &error));
  EXPECT_EQ(error, "failed to atomically rename temporary save state file");
  EXPECT_TRUE(platform::isDirectory(folderTarget));

  // The write that ran out of space was aimed at this path, yet its bytes are unchanged.
  EXPECT_EQ(platform::readFile(path), before);
  auto left = strays(dir.path, "slot1.ps2state");
  // The folder made above is the one other name allowed; a left-over temporary from a failed write
  // would raise the count.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], "slot2.ps2state");
}

}  // namespace
}  // namespace savestate
