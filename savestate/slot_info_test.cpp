/*
 * Checks the slot reader on files built in memory and written to a scratch folder, and the two
 * decoding helpers directly. captureLike goes through the normal writer, while fileFromPayload
 * wraps hand-made records in a consistent header so that damage reaches the record checks.
 * Compressible and random data steer the same checks through the compressed and the stored reader.
 * The last test runs on a string stream, where the read position shows how much input was
 * consumed.
 */
#include "savestate/slot_info.h"

#include <gtest/gtest.h>
#include <sstream>

#include "platform/files.h"
#include "savestate/lz4_block.h"
#include "savestate/savestate_test_support.h"
#include "savestate/test_inputs.h"

namespace savestate {
namespace {

using namespace savestate::testing;
using Bytes = std::vector<uint8_t>;

// THMB data: width, height, then pixels. The seed depends only on the size, so a test can call
// this again to get the pixels it expects.
Bytes thumbnail(uint32_t w, uint32_t h, bool noisy) {
  Bytes d(8);
  storeU32(d, 0, w);
  storeU32(d, 4, h);
  Bytes px = noisy ? testinputs::randomBytes(size_t(w) * h * 4, w * 31 + h) : Bytes(size_t(w) * h * 4, 0x40);
  d.insert(d.end(), px.begin(), px.end());
  return d;
}

// A capture-like file: several chunks and, when asked, a 240x120 THMB set
// last (the writer moves it first). Noisy data stays uncompressed.
SaveStateFile captureLike(bool withThumbnail, bool noisy, const std::string& gameId) {
  SaveStateFile f;
  f.setGameId(gameId);
  f.setOverlayName("ovl_town");
  f.header.captureTime = 1760000000;
  f.setChunk(chunkTag("RDRM"), 1, noisy ? testinputs::randomBytes(300000) : testinputs::machineImage(1u << 20));
  f.setChunk(chunkTag("KERN"), 1, noisy ? testinputs::randomBytes(4000, 8) : Bytes(4000, 1));
  if (withThumbnail) f.setChunk(kThumbnailTag, 1, thumbnail(240, 120, noisy));
  return f;
}

// A file around a hand-built payload (records in any order, any damage).
Bytes fileFromPayload(const Bytes& payload, uint32_t chunkCount, uint32_t flags, bool compress) {
  // Starts from a default header and overrides only what the tests need.
  SaveStateHeader h = SaveStateFile().header;
  std::memcpy(h.gameId, "G", 2);
  h.captureTime = 1760000000;
  h.flags = flags;
  h.payloadSize = payload.size();
  // Hashed before compression, since the hash covers the uncompressed payload.
  h.payloadHash = fnv1a64(payload.data(), payload.size());
  h.chunkCount = chunkCount;
  Bytes stored = payload;
  if (compress) {
    EXPECT_TRUE(lz4CompressBlock(payload.data(), payload.size(), stored));
    h.flags |= kSaveStateFlagCompressed;
  }
  // Known only after the optional compression, so the header is serialized after this.
  h.storedSize = stored.size();
  Bytes bytes;
  SaveStateFile::serializeHeader(h, bytes);
  bytes.insert(bytes.end(), stored.begin(), stored.end());
  return bytes;
}

// The default name is reused, so a later call in the same folder replaces the earlier slot. Any
// subfolder in `name` must already exist.
std::string writeSlot(const ScratchDir& dir, const Bytes& bytes, const std::string& name = "slot1.ps2state") {
  const std::string path = dir.path + "/" + name;
  EXPECT_TRUE(platform::atomicWriteFile(path, bytes));
  return path;
}

TEST(SlotInfo, MissingAndTinyFiles) {
  ScratchDir dir;
  SaveSlotInfo none = readSaveSlotInfo(dir.path + "/slot9.ps2state", true);
  EXPECT_FALSE(none.exists);
  EXPECT_FALSE(none.valid);
  EXPECT_FALSE(readSaveSlotInfo("", true).exists);
  EXPECT_FALSE(readSaveSlotInfo(dir.path, true).exists);  // a folder is no slot

  // 100 bytes is less than a header, so only the existence and size are filled in.
  SaveSlotInfo tiny = readSaveSlotInfo(writeSlot(dir, Bytes(100, 0)), true);
  EXPECT_TRUE(tiny.exists);
  EXPECT_FALSE(tiny.valid);
  EXPECT_EQ(tiny.fileSize, 100u);
}

TEST(SlotInfo, ReadsHeaderAndThumbnailOfBothStorageKinds) {
  for (bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "uncompressed" : "compressed");
    ScratchDir dir;
    const Bytes bytes = serialized(captureLike(true, noisy, "QIRN-03E"));
    // Offset 12 holds the header flags. Without this check both passes could end up in the same
    // reader unnoticed.
    ASSERT_EQ((loadU32(bytes, 12) & kSaveStateFlagCompressed) == 0, noisy);
    SaveSlotInfo info = readSaveSlotInfo(writeSlot(dir, bytes), true);
    EXPECT_TRUE(info.exists);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.version, 1u);
    EXPECT_EQ(info.captureTime, 1760000000u);
    EXPECT_EQ(info.fileSize, bytes.size());
    EXPECT_EQ(info.gameId, "QIRN-03E");
    EXPECT_EQ(info.label, "QIRN-03E");
    EXPECT_EQ(info.overlayName, "ovl_town");
    EXPECT_EQ(info.thumbnailWidth, 240u);
    EXPECT_EQ(info.thumbnailHeight, 120u);
    Bytes expected = thumbnail(240, 120, noisy);
    // Skips the 8 bytes of width and height, leaving 240 * 120 * 4 = 115200 bytes of pixels.
    EXPECT_EQ(info.thumbnailPixels, Bytes(expected.begin() + 8, expected.end()));

    // With no thumbnail asked for, a sound header alone makes the slot valid.
    SaveSlotInfo quick = readSaveSlotInfo(writeSlot(dir, bytes), false);
    EXPECT_TRUE(quick.valid);
    EXPECT_TRUE(quick.thumbnailPixels.empty());
  }
}

TEST(SlotInfo, LabelFallsBackToTheFolderName) {
  ScratchDir dir;
  ASSERT_TRUE(platform::createDirectories(dir.path + "/QIRN-03E"));
  // The empty game id is what brings the folder name into the label.
  SaveSlotInfo info = readSaveSlotInfo(writeSlot(dir, serialized(captureLike(false, false, "")), "QIRN-03E/slot2.ps2state"), true);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.label, "QIRN-03E");
}

TEST(SlotInfo, ThumbnailPromiseAndDamage) {
  ScratchDir dir;
  // No THMB and no promise: valid, no picture.
  Bytes plain = serialized(captureLike(false, false, "G"));
  SaveSlotInfo info = readSaveSlotInfo(writeSlot(dir, plain), true);
  EXPECT_TRUE(info.valid);
  EXPECT_TRUE(info.thumbnailPixels.empty());

  // Flag bit 1 promises a thumbnail the compressed payload does not start with.
  Bytes promised = plain;
  storeU32(promised, 12, loadU32(promised, 12) | kSaveStateFlagThumbnail);
  // Without a refreshed CRC the header itself would be refused and the broken promise never
  // reached.
  fixHeaderCrc(promised);
  EXPECT_FALSE(readSaveSlotInfo(writeSlot(dir, promised), true).valid);

  // A THMB record with a wrong CRC, in either storage kind.
  for (bool compress : {false, true}) {
    Bytes payload;
    appendChunkRecord(payload, SaveStateChunk{kThumbnailTag, 1, thumbnail(8, 8, false)});
    appendChunkRecord(payload, SaveStateChunk{chunkTag("KERN"), 1, Bytes(3000, 5)});
    // Byte 12 is the lowest byte of the first record's CRC, after tag, version and length at four
    // bytes each. The payload hash is computed later, in fileFromPayload, so only the record CRC
    // is wrong.
    payload[12] ^= 1;
    SaveSlotInfo damaged =
        readSaveSlotInfo(writeSlot(dir, fileFromPayload(payload, 2, kSaveStateFlagThumbnail, compress)), true);
    EXPECT_TRUE(damaged.exists);
    EXPECT_FALSE(damaged.valid) << compress;
    // Header fields are filled before the thumbnail is read, so they survive its damage.
    EXPECT_EQ(damaged.gameId, "G");
    EXPECT_EQ(damaged.captureTime, 1760000000u);
    // The second flip restores the CRC; the same file now passing shows that the bad CRC alone
    // caused the failure.
    payload[12] ^= 1;
    EXPECT_TRUE(
        readSaveSlotInfo(writeSlot(dir, fileFromPayload(payload, 2, kSaveStateFlagThumbnail, compress)), true).valid);
  }

  // Header sound but stored size disagrees with the file: not valid.
  Bytes cut = plain;
  // One byte less and the file size no longer equals the header plus the stored size.
  cut.pop_back();
  SaveSlotInfo truncated = readSaveSlotInfo(writeSlot(dir, cut), true);
  EXPECT_TRUE(truncated.exists);
  EXPECT_FALSE(truncated.valid);
}

// The thumbnail comes second here, so the reader has to seek over 5000 bytes of another record to
// find it.
TEST(SlotInfo, UncompressedWalkSkipsToALaterThumbnail) {
  ScratchDir dir;
  Bytes payload;
  appendChunkRecord(payload, SaveStateChunk{chunkTag("RDRM"), 1, testinputs::randomBytes(5000)});
  appendChunkRecord(payload, SaveStateChunk{kThumbnailTag, 1, thumbnail(4, 2, true)});
  Bytes bytes = fileFromPayload(payload, 2, kSaveStateFlagThumbnail, false);
  SaveSlotInfo info = readSaveSlotInfo(writeSlot(dir, bytes), true);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.thumbnailWidth, 4u);
  // 4 * 2 pixels at 4 bytes each.
  EXPECT_EQ(info.thumbnailPixels.size(), 32u);

  // Same file, but the first record claims more bytes than the payload has.
  storeU32(bytes, 192 + 8, 1u << 20);
  EXPECT_FALSE(readSaveSlotInfo(writeSlot(dir, bytes), true).valid);
}

// Probes each limit from both sides. 512x512 is the largest size allowed, and 2x2 needs exactly 24
// bytes, so 25 and 23 must both fail.
TEST(DecodeThumbnail, Table) {
  const struct {
    const char* name;
    Bytes data;
    bool ok;
  } cases[] = {
      {"1x1", thumbnail(1, 1, false), true},
      {"512x512", thumbnail(512, 512, false), true},
      {"short", Bytes(7, 1), false},
      {"width 0", thumbnail(0, 4, false), false},
      {"height 513", [] { Bytes d = thumbnail(1, 512, false); storeU32(d, 4, 513); return d; }(), false},
      {"width 513", [] { Bytes d = thumbnail(512, 1, false); storeU32(d, 0, 513); return d; }(), false},
      {"one byte extra", [] { Bytes d = thumbnail(2, 2, false); d.push_back(0); return d; }(), false},
      {"one byte short", [] { Bytes d = thumbnail(2, 2, false); d.pop_back(); return d; }(), false},
  };
  for (const auto& c : cases) {
    ThumbnailImage image;
    EXPECT_EQ(decodeThumbnail(c.data.data(), c.data.size(), image), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4) << c.name;
    }
  }
}

TEST(DecodePayloadPrefix, ReadsOnlyWhatTheWantedPrefixNeeds) {
  const Bytes payload = testinputs::machineImage(8u << 20);
  Bytes block;
  ASSERT_TRUE(lz4CompressBlock(payload.data(), payload.size(), block));
  std::istringstream file(std::string(block.begin(), block.end()));
  Bytes buffered, out;
  ASSERT_TRUE(decodePayloadPrefix(file, block.size(), payload.size(), buffered, out, 16));
  EXPECT_EQ(out, Bytes(payload.begin(), payload.begin() + 16));
  // 16 / 32 rounds down to 0, so this is 4112 bytes.
  EXPECT_EQ(buffered.size(), 16u + 16 / 32 + 4096);  // first target, enough here
  const size_t firstRead = buffered.size();

  const size_t wanted = 200000;
  // Continues with the same stream and buffer. The new target is 200000 + 6250 + 4096 = 210346
  // bytes, of which only those beyond the first read are fetched.
  ASSERT_TRUE(decodePayloadPrefix(file, block.size(), payload.size(), buffered, out, wanted));
  EXPECT_EQ(out, Bytes(payload.begin(), payload.begin() + wanted));
  EXPECT_GT(buffered.size(), firstRead);
  EXPECT_LT(buffered.size(), block.size());
  // The stream position matches the buffer size, so no byte was read twice or skipped.
  EXPECT_EQ(static_cast<size_t>(file.tellg()), buffered.size());

  // A payload size below what is wanted, or a truncated block, fails.
  EXPECT_FALSE(decodePayloadPrefix(file, block.size(), 100, buffered, out, 200));
  // The stream ends after 1000 bytes while the full block size is claimed, so the first read falls
  // short and the call fails before decoding.
  std::istringstream shortFile(std::string(block.begin(), block.begin() + 1000));
  Bytes again;
  EXPECT_FALSE(decodePayloadPrefix(shortFile, block.size(), payload.size(), again, out, wanted));
}

}  // namespace
}  // namespace savestate
