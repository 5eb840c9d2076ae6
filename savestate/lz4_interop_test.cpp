// Our codec against the reference LZ4 library, both ways.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include "savestate/lz4_block.h"
#include "savestate/lz4_test_support.h"
#include "savestate/save_state_file.h"
#include "savestate/savestate_test_support.h"
#include "savestate/test_inputs.h"

namespace savestate {
namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
  const char* name;
  Bytes data;
};

// Built on the first call and then shared by the tests that loop over it, so the large images are
// generated once. The 12 and 13 byte entries sit on either side of the compressor's
// kMatchFindLimit shortcut.
const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> v;
    v.push_back({"empty", {}});
    v.push_back({"1 byte", {0x42}});
    v.push_back({"12 bytes", Bytes{'s', 'a', 'v', 'e', '-', 's', 't', 'a', 't', 'e', '!', '\n'}});
    v.push_back({"13 bytes", Bytes(13, 0x7F)});
    v.push_back({"all zero 1M", Bytes(1u << 20, 0)});
    v.push_back({"random 1M", testinputs::randomBytes(1u << 20)});
    v.push_back({"text 1M", testinputs::text(1u << 20)});
    v.push_back({"machine image 38M", testinputs::machineImage()});
    v.push_back({"window edge", testinputs::windowEdge()});
    v.push_back({"long literal runs", testinputs::longLiteralRuns()});
    return v;
  }();
  return all;
}

// Level 0 selects the library's default compressor, any other value its HC compressor at that
// level. LZ4_compressBound sizes the buffer for the worst case, so a result of 0 means a real
// failure; it is reported and an empty block returned.
Bytes referenceCompress(const Bytes& in, int hcLevel) {
  Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  const char* src = reinterpret_cast<const char*>(in.data());
  char* dst = reinterpret_cast<char*>(out.data());
  int n = hcLevel ? LZ4_compress_HC(src, dst, static_cast<int>(in.size()), static_cast<int>(out.size()), hcLevel)
                  : LZ4_compress_default(src, dst, static_cast<int>(in.size()), static_cast<int>(out.size()));
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

TEST(Lz4Interop, ReferenceDecodesOurBlocks) {
  for (const auto& in : inputs()) {
    SCOPED_TRACE(in.name);
    Bytes block;
    ASSERT_TRUE(lz4CompressBlock(in.data.data(), in.data.size(), block));
    // The extra byte gives the empty input a real buffer. The library is told the true size, so
    // the byte is dropped before comparing.
    Bytes out(in.data.size() + 1, 0xEE);
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(block.size()), static_cast<int>(in.data.size()));
    // LZ4_decompress_safe returns the number of bytes written, or a negative value for a malformed
    // block, so this one check covers both validity and size.
    ASSERT_EQ(n, static_cast<int>(in.data.size()));
    out.pop_back();
    EXPECT_TRUE(out == in.data);
  }
}

TEST(Lz4Interop, BothDecodersReadReferenceBlocks) {
  for (const auto& in : inputs()) {
    // HC on the big image is slow; a lower level still makes long chains.
    const int hcLevel = in.data.size() > (8u << 20) ? 4 : LZ4HC_CLEVEL_DEFAULT;
    for (int level : {0, hcLevel}) {
      SCOPED_TRACE(std::string(in.name) + (level ? " HC" : " default"));
      const Bytes block = referenceCompress(in.data, level);
      const size_t size = in.data.size();
      Bytes exact(size + 1, 0xEE);
      ASSERT_TRUE(lz4DecompressBlock(block.data(), block.size(), exact.data(), size));
      // The byte just behind the stated size must survive, since reference blocks can steer the
      // decoder's wide copies differently from our own.
      EXPECT_EQ(exact[size], 0xEE);
      exact.pop_back();
      EXPECT_TRUE(exact == in.data);

      Bytes whole(size);
      EXPECT_EQ(lz4DecompressPrefix(block.data(), block.size(), true, whole.data(), size, size),
                Lz4PrefixResult::Done);
      EXPECT_TRUE(whole == in.data);

      // Below two bytes, half the size is 0, and a wanted size of 0 is Done without decoding
      // anything.
      if (size < 2) continue;
      // A prefix from a truncated reference block: done, or asks for more.
      const size_t wanted = size / 2;
      const auto seqs = testing::walkLz4Block(block);
      ASSERT_TRUE(seqs);
      Bytes part(wanted);
      // Half of a valid block can be too short but never corrupt, so with final clear Failed would
      // be wrong wherever the cut falls. The bytes are compared only on Done, because after
      // NeedMore the buffer may be only partly filled.
      auto r = lz4DecompressPrefix(block.data(), block.size() / 2, false, part.data(), wanted, size);
      EXPECT_NE(r, Lz4PrefixResult::Failed);
      if (r == Lz4PrefixResult::Done) {
        EXPECT_TRUE(std::equal(part.begin(), part.end(), in.data.begin()));
      }
    }
  }
}

// Confirms with an independent compressor that this input really holds a match at the largest
// offset two bytes can store, so the same figure expected from our compressor rests on the data.
TEST(Lz4Interop, ReferenceBlocksReachTheWindowEdge) {
  const Bytes in = testinputs::windowEdge();
  const auto seqs = testing::walkLz4Block(referenceCompress(in, LZ4HC_CLEVEL_MAX));
  ASSERT_TRUE(seqs);
  EXPECT_EQ(testing::farthestOffset(*seqs), 65535u);
}

// A whole save-state file: its stored payload is a block the reference
// library expands to exactly the records the header's hash covers.
TEST(Lz4Interop, StoredPayloadIsAReferenceBlock) {
  SaveStateFile f;
  f.setChunk(chunkTag("RDRM"), 1, testinputs::machineImage(2u << 20));
  f.setChunk(chunkTag("TEXT"), 1, testinputs::text(100000));
  const Bytes bytes = testing::serialized(f);
  SaveStateHeader h;
  ASSERT_TRUE(SaveStateFile::parseHeader(bytes.data(), bytes.size(), h, nullptr));
  // Without this flag the rest of the test would have no compressed block to expand, so it stops
  // here.
  ASSERT_TRUE(h.flags & kSaveStateFlagCompressed);
  Bytes payload(h.payloadSize);
  // The stored payload starts at byte 192 of the file and is storedSize bytes long, while
  // payloadSize is its length once expanded.
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(bytes.data() + 192), reinterpret_cast<char*>(payload.data()),
                              static_cast<int>(h.storedSize), static_cast<int>(payload.size()));
  ASSERT_EQ(n, static_cast<int>(h.payloadSize));
  // The hash is taken over the expanded bytes, so it can be checked only after decompression.
  EXPECT_EQ(fnv1a64(payload.data(), payload.size()), h.payloadHash);
  Bytes expected;
  // Rebuilds the records in the order of f.chunks; equality then shows that the payload is those
  // records back to back, with nothing before, between or after them.
  for (const auto& c : f.chunks) appendChunkRecord(expected, c);
  EXPECT_TRUE(payload == expected);
}

}  // namespace
}  // namespace savestate
