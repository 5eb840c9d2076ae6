// The SDL2 audio device: a driver that cannot start falls back to SDL's
// dummy driver, whose stream takes blocks like a real one.
#include <gtest/gtest.h>

#include <vector>

#include "platform/sdl_media.h"
#include "runtime/testing/runtime_test_support.h"

namespace {

TEST(SdlAudio, UnusableDriverFallsBackToTheDummyDriver) {
  runtime_test::EnvScope driver("SDL_AUDIODRIVER", "no-such-driver");
  auto device = platform::openSdlAudioDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->isReady());
  auto stream = device->openStream(48000, 2, 1024);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->hasProcessedBuffer());  // nothing queued yet
  const std::vector<int16_t> block(2048, 100);
  stream->update(block.data(), 1024);
  stream->update(block.data(), 1024);
  EXPECT_FALSE(stream->hasProcessedBuffer());  // two blocks queued, none played (paused)
  stream->stop();
  device->setMasterVolume(0.5f);
  device->close();
  EXPECT_FALSE(device->isReady());
}

TEST(SdlWindow, NoDisplayMeansNoWindow) {
  runtime_test::EnvScope display("DISPLAY", nullptr);
  runtime_test::EnvScope wayland("WAYLAND_DISPLAY", nullptr);
  runtime_test::EnvScope video("SDL_VIDEODRIVER", "x11");
  EXPECT_FALSE(platform::probeDisplay());
  EXPECT_EQ(platform::openSdlWindow(platform::WindowRequest{}), nullptr);
}

}  // namespace
