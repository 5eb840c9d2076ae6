// The module's CD-stream bookkeeping: generations, the pre-roll, the host
// feed's audio and pending events, finalisation and the playback test.
#include "mpeg/mpeg_module.h"

#include <gtest/gtest.h>

#include "mpeg/pss_test_support.h"

namespace mpeg {
namespace {

// Copies each packet during the call, so the checks do not depend on the lifetime of the caller's
// buffer. Resets are not recorded, since the inherited resetMovieAudio does nothing.
struct RecordingAudio : MovieAudioSink {
  std::vector<std::vector<u8>> packets;
  void submitMovieAudio(const u8* bytes, size_t length) override { packets.emplace_back(bytes, bytes + length); }
};

constexpr u32 kHandle = 0x00200000;
constexpr u32 kOther = 0x00300000;

// One pack with an audio packet of the given payload, then a pack header
// that closes it.
std::vector<u8> audioPack(const std::vector<u8>& payload) {
  std::vector<u8> out;
  testing::appendPackHeader(out, true);
  testing::appendPes(out, {0xBD, true, 1234, -1}, payload.data(), payload.size());
  testing::appendPackHeader(out, true);
  return out;
}

class ModuleTest : public ::testing::Test {
 protected:
  u64 feed(const std::vector<u8>& bytes) { return module.feedStreamData(bytes.data(), bytes.size()); }
  // Takes the mutex itself, so a test must not call it while it holds the lock.
  size_t pending() {
    std::lock_guard lock(module.mutex());
    return module.stateLocked().pending.size();
  }
  // Takes no lock: the caller holds the mutex. The handle must exist, or at() throws.
  MpegStreamState& stream(u32 handle) { return module.stateLocked().streams.at(handle); }

  // Declared before the module, which keeps a reference to it.
  RecordingAudio audio;
  MpegModule module{audio};
  // The first 4 bytes are the header that the sink must not see; the 6 after it are PCM.
  const std::vector<u8> pcm = {'S', 'S', 'b', 'd', 1, 2, 3, 4, 5, 6};
};

TEST_F(ModuleTest, FeedNeedsAStartedUnstoppedStream) {
  const std::vector<u8> bytes = audioPack(pcm);
  EXPECT_EQ(module.feedStreamData(nullptr, 4), 0u);
  EXPECT_EQ(feed(bytes), 0u);  // no generation yet
  module.onStreamStart();
  // No handle exists yet, but the pre-roll takes the bytes, so the full length is returned.
  EXPECT_EQ(feed(bytes), bytes.size());
  EXPECT_EQ(module.onStreamEnd(), std::vector<u32>{});
  EXPECT_EQ(feed(bytes), 0u);
}

TEST_F(ModuleTest, HostFedAudioGoesToThePlayerAndToPending) {
  module.onStreamStart();
  module.createStream(kHandle);
  ASSERT_EQ(feed(audioPack(pcm)), audioPack(pcm).size());
  ASSERT_EQ(audio.packets.size(), 1u);
  EXPECT_EQ(audio.packets[0], std::vector<u8>(pcm.begin() + 4, pcm.end()));
  // One audio packet gives two events, type 1 and type 2, and both carry a payload.
  EXPECT_EQ(pending(), 2u);
  // A payload of 4 bytes or less is an event but no PCM.
  feed(audioPack({1, 2, 3, 4}));
  EXPECT_EQ(audio.packets.size(), 1u);
  // The 4-byte payload is not empty, so its two events are queued as well: 2 + 2 = 4.
  EXPECT_EQ(pending(), 4u);
  module.deleteStream(kHandle);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(ModuleTest, PreRollReachesALaterHandleOfItsGenerationOnly) {
  struct Case {
    const char* name;
    bool restartBeforeCreate;
    size_t packets;
  };
  // In the second case the restart empties the pre-roll before the handle is made, so no packet
  // arrives.
  for (const Case c : {Case{"same generation", false, 1}, Case{"older generation", true, 0}}) {
    SCOPED_TRACE(c.name);
    RecordingAudio sink;
    MpegModule m(sink);
    m.onStreamStart();
    const std::vector<u8> bytes = audioPack(pcm);
    m.feedStreamData(bytes.data(), bytes.size());
    // Without a stream nothing is demuxed, so the sink stays silent until createStream.
    EXPECT_TRUE(sink.packets.empty());
    if (c.restartBeforeCreate) m.onStreamStart();
    m.createStream(kHandle);
    EXPECT_EQ(sink.packets.size(), c.packets);
    std::lock_guard lock(m.mutex());
    EXPECT_TRUE(m.stateLocked().preRoll.empty());
  }
}

// The feed ran out before the title made its decoder: the decoder still
// gets the bytes and ends with them.
TEST_F(ModuleTest, AStreamMadeAfterTheEndTakesThePreRollAndEnds) {
  module.onStreamStart();
  feed(audioPack(pcm));
  // There is no handle to wake, yet the pre-roll stays because it belongs to the current
  // generation.
  EXPECT_TRUE(module.onStreamEnd().empty());
  module.createStream(kHandle);
  EXPECT_EQ(audio.packets.size(), 1u);
  {
    std::lock_guard lock(module.mutex());
    EXPECT_TRUE(stream(kHandle).ended);
    EXPECT_TRUE(module.stateLocked().streamStopped);
  }
  module.createStream(kOther);  // the bytes went to the first one
  std::lock_guard lock(module.mutex());
  // The first createStream cleared both the pre-roll and endAfterPreRoll, so this stream stays
  // open.
  EXPECT_FALSE(stream(kOther).ended);
}

TEST_F(ModuleTest, PreRollPastItsCapIsDroppedForTheGeneration) {
  module.onStreamStart();
  // Leaves 8 bytes of room; the next pack has a 10-byte payload alone and so passes the cap.
  const std::vector<u8> big(kPreRollCap - 8, 0xAA);
  feed(big);
  feed(audioPack(pcm));
  {
    std::lock_guard lock(module.mutex());
    EXPECT_TRUE(module.stateLocked().preRollOverflow);
    EXPECT_TRUE(module.stateLocked().preRoll.empty());
  }
  // This would fit the emptied buffer, but the overflow flag still refuses it.
  feed(audioPack(pcm));
  module.createStream(kHandle);
  EXPECT_TRUE(audio.packets.empty());
}

TEST_F(ModuleTest, SecondStreamStartDropsPicturesAndPendingButKeepsTheHandleSize) {
  module.onStreamStart();
  module.createStream(kHandle);
  feed(audioPack(pcm));
  {
    std::lock_guard lock(module.mutex());
    // Put in by hand, because the feed held only audio and decodes no picture.
    stream(kHandle).pictures.emplace_back();
    stream(kHandle).width = 640;
  }
  module.onStreamStart();
  EXPECT_EQ(pending(), 0u);
  std::lock_guard lock(module.mutex());
  EXPECT_TRUE(stream(kHandle).pictures.empty());
  EXPECT_EQ(stream(kHandle).width, 640);
  EXPECT_EQ(stream(kHandle).generation, 2u);
}

TEST_F(ModuleTest, StreamEndFinalisesAndPlaybackTestFollowsTheStreams) {
  EXPECT_FALSE(module.isMoviePlaybackActive());
  module.onStreamStart();
  module.createStream(kHandle);
  EXPECT_TRUE(module.isMoviePlaybackActive());
  std::vector<u8> partial;
  testing::appendPackHeader(partial, true);
  // The start of a video packet that declares 0x40 = 64 bytes, none of which follow. It stays
  // incomplete in demuxBuffer until the stream end drains it.
  partial.insert(partial.end(), {0x00, 0x00, 0x01, 0xE0, 0x00, 0x40});
  feed(partial);
  module.createStream(kOther);  // after the feed: it saw no input
  module.onStreamRead(4096, true);
  // The order is by handle value, since streams is an ordered map; kOther is listed although it
  // saw no input.
  EXPECT_EQ(module.onStreamEnd(), (std::vector<u32>{kHandle, kOther}));
  {
    std::lock_guard lock(module.mutex());
    EXPECT_TRUE(stream(kHandle).ended);
    EXPECT_TRUE(stream(kHandle).demuxBuffer.empty());
    EXPECT_FALSE(stream(kOther).ended);  // no input: nothing to finalise
    // Set by onStreamRead above and cleared again by the finalisation.
    EXPECT_FALSE(module.stateLocked().streamEndSeen);
  }
  // kOther never ended, which alone keeps playback active. Once it is deleted, only the ended and
  // drained kHandle is left.
  EXPECT_TRUE(module.isMoviePlaybackActive());
  module.deleteStream(kOther);
  EXPECT_FALSE(module.isMoviePlaybackActive());
  module.reset();
  std::lock_guard lock(module.mutex());
  EXPECT_TRUE(module.stateLocked().streams.empty());
  EXPECT_EQ(module.stateLocked().generation, 0u);
}

}  // namespace
}  // namespace mpeg
