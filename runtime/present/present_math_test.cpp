/*
 * Checks the presentation arithmetic against hand-worked values, mostly as tables of inputs and
 * expected results. The hash is also compared with a second implementation, and the timing test
 * drives one GuestFrameTiming through a sequence in which each step depends on the ones before it.
 * The table values sit on or next to the thresholds in the code, so moving a threshold or a
 * rounding rule should fail a named case.
 */
#include "runtime/present/present_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ps2_present {
namespace {

// Repeats the algorithm with the seed and prime in decimal and a plain index in place of memcpy,
// so a mistyped constant on either side shows up. The vector must hold at least w * h / 2 words.
uint64_t referenceHash(const std::vector<uint64_t>& words, uint32_t w, uint32_t h) {
  const uint64_t n = static_cast<uint64_t>(w) * h * 4 / 8;
  uint64_t hash = ((static_cast<uint64_t>(w) << 32) | h) ^ 14695981039346656037ull;
  const uint64_t step = n / 256 ? n / 256 : 1;
  for (uint64_t i = 0; i < n; i += step) hash = (hash ^ words[i]) * 1099511628211ull;
  return hash;
}

TEST(FrameChangeHash, SeedPrimeAndSampledWords) {
  // 2 x 1 pixels: one word, so the hash is (seed ^ word) * prime.
  const uint64_t word = 0x0102030405060708ull;
  // Width 2 sits in the upper 32 bits and height 1 in the lower, before the XOR with the offset
  // basis.
  const uint64_t seed = ((2ull << 32) | 1ull) ^ 0xCBF29CE484222325ull;
  EXPECT_EQ(frameChangeHash(&word, 2, 1), (seed ^ word) * 0x100000001B3ull);

  // 640 x 448: 143360 words, every 560th is sampled (256 samples).
  std::vector<uint64_t> words(640 * 448 / 2);
  // The multiplier is odd, so every word gets a different value and reading the wrong index
  // changes the hash.
  for (size_t i = 0; i < words.size(); ++i) words[i] = i * 0x9E3779B97F4A7C15ull;
  const uint64_t base = frameChangeHash(words.data(), 640, 448);
  EXPECT_EQ(base, referenceHash(words, 640, 448));
  std::vector<uint64_t> unsampled = words;
  unsampled[1] ^= 0xFF;  // not a multiple of 560
  EXPECT_EQ(frameChangeHash(unsampled.data(), 640, 448), base);
  std::vector<uint64_t> sampled = words;
  // Word 560 is the second sample, the first one after word 0 that can affect the result.
  sampled[560] ^= 0xFF;
  EXPECT_NE(frameChangeHash(sampled.data(), 640, 448), base);
  // The size is part of the seed.
  EXPECT_NE(frameChangeHash(words.data(), 448, 640), base);
}

// A single pixel is 4 bytes, less than one 64-bit word. The null case returns before the pointer
// is read.
TEST(FrameChangeHash, TinyFramesHashToZero) {
  const uint32_t pixel = 0xFFFFFFFF;
  EXPECT_EQ(frameChangeHash(&pixel, 1, 1), 0u);
  EXPECT_EQ(frameChangeHash(nullptr, 0, 0), 0u);
}

// The rows cover plain halving, the 960 x 540 cap, odd sizes and the minimums. Halves round up, so
// 641 gives 321, 161, 81 and 41, and 135 gives 68. For 32 x 32 the last two levels both stop at 4
// x 4.
TEST(FlowLevelSizes, HalfSizeCappedAndHalvedPerLevel) {
  struct Case {
    int w, h;
    std::array<LevelSize, 4> levels;
  };
  const Case cases[] = {
      {640, 448, {{{320, 224}, {160, 112}, {80, 56}, {40, 28}}}},
      {1920, 1080, {{{960, 540}, {480, 270}, {240, 135}, {120, 68}}}},
      {2560, 1080, {{{960, 405}, {480, 203}, {240, 102}, {120, 51}}}},
      {32, 32, {{{16, 16}, {8, 8}, {4, 4}, {4, 4}}}},
      {641, 447, {{{321, 224}, {161, 112}, {81, 56}, {41, 28}}}},
      {1, 1, {{{16, 16}, {8, 8}, {4, 4}, {4, 4}}}},
  };
  for (const Case& c : cases) {
    const auto got = flowLevelSizes(c.w, c.h);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(got[k], c.levels[k]) << c.w << "x" << c.h << " level " << k << " got " << got[k].width << "x"
                                     << got[k].height;
    }
  }
}

// At 30 fps a guest frame lasts 33.33 ms, which explains the limits used here. Mode 1 switches at
// 16.67 ms, between the 16.0 and 16.7 rows; the 60 Hz rule switches at 14.17 ms, so 15 ms is
// already past it. At 144 Hz and 25 ms the position is 31.94 / 33.33, about 0.958, and snaps to 1.
// At 2000 Hz it would be 0.015 and is raised to 0.05.
TEST(FrameInterpBlendFactor, Cases) {
  const double inf = INFINITY;
  struct Case {
    int mode;
    bool wide, ready;
    double fps, ms, hz;
    int passes;
    float expected;
  };
  const Case cases[] = {
      {0, true, true, 30, 0, 144, 0, 1.0f},               // off
      {2, false, true, 30, 0, 144, 0, 1.0f},              // no widescreen permission
      {2, true, false, 30, 0, 144, 0, 1.0f},              // no history
      {2, true, true, 45, 0, 144, 0, 1.0f},               // too fast a guest
      {2, true, true, 9.9, 0, 144, 0, 1.0f},              // too slow a guest
      {2, true, true, inf, 0, 144, 0, 1.0f},              // non-finite
      {2, true, true, 30, 0, 144, 0, (1000.0f / 144) / (1000.0f / 30)},
      {2, true, true, 30, 10, 144, 1, (1000.0f / 144 + 10) / (1000.0f / 30)},
      {2, true, true, 30, 25, 144, 3, 1.0f},              // reached 0.95
      {2, true, true, 30, -5, 144, 0, (1000.0f / 144) / (1000.0f / 30)},  // negative e is 0
      {1, true, true, 30, 16.0, 120, 1, 0.5f},            // mode 1: first half of the guest frame
      {1, true, true, 30, 16.7, 120, 2, 1.0f},
      {2, true, true, 30, 0, 60, 0, 0.5f},                // 60 Hz host: new-frame pass
      {2, true, true, 30, 16.6, 60, 1, 1.0f},             // next pass
      {2, true, true, 30, 15, 60, 0, 1.0f},               // e >= 0.425 frame
      {2, true, true, 30, 0, 20, 0, 0.5f},                // host below 30 Hz counts as 60
      {2, true, true, 30, 0, 2000, 0, 0.05f},             // floor
  };
  for (const Case& c : cases)
    EXPECT_NEAR(frameInterpBlendFactor(c.mode, c.wide, c.ready, c.fps, c.ms, c.hz, c.passes), c.expected, 1e-5)
        << "mode " << c.mode << " fps " << c.fps << " ms " << c.ms << " hz " << c.hz;
}

// Each limit is tested at its value and one below, since the limit itself belongs to the larger
// scale. The scales are exact in binary, so plain equality works.
TEST(UiScale, ByWindowHeight) {
  const std::pair<int, float> cases[] = {{720, 1.0f}, {1080, 1.0f}, {1199, 1.0f}, {1200, 1.5f},
                                         {1440, 1.5f}, {1799, 1.5f}, {1800, 2.0f}, {2160, 2.0f}};
  for (auto [h, s] : cases) EXPECT_EQ(uiScaleForHeight(h), s) << h;
}

TEST(TextFormats, ByteSizes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"}, {5u * 1048576 + 524288, "5.5 MB"}};
  for (auto [bytes, text] : cases) EXPECT_EQ(formatByteSize(bytes), text) << bytes;
}

TEST(TextFormats, CaptureTimesInLocalTime) {
  // tzset must follow setenv so that the conversion picks up UTC; otherwise the expected strings
  // would depend on the machine. The setting stays in force for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatCaptureTime(0, true), "Unknown time");
  EXPECT_EQ(formatCaptureTime(1700000000, true), "2023-11-14 22:13");
  EXPECT_EQ(formatCaptureTime(1700000000, false), "2023-11-14 22:13:20");
  EXPECT_EQ(formatCaptureTime(0x4000000000000000ull, false), "Unknown time");  // beyond any year
}

// "slot" with nothing after it is too short for the "Slot N" form and stays as the stem. "dir/"
// leaves an empty stem, which takes the fallback label.
TEST(TextFormats, SaveSlotLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"savestates/slot3.ps2state", "Slot 3"}, {"slot12.ps2state", "Slot 12"}, {"C:\\s\\slot1.ps2state", "Slot 1"},
      {"slot.ps2state", "slot"},               {"quick.ps2state", "quick"},    {"", "State"},
      {"dir/.ps2state", ".ps2state"},          {"dir/", "State"}};
  for (auto [path, label] : cases) EXPECT_EQ(saveSlotLabel(path), label) << path;
}

TEST(TextFormats, ScreenshotFileName) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // Months count from 0, so 11 is December and prints as 12.
  t.tm_mon = 11;
  t.tm_mday = 21;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(screenshotFileName("shots/halvren", t, 7), "shots/halvren_20261221_030405_007.png");
  EXPECT_EQ(screenshotFileName("a", t, -3), "a_20261221_030405_000.png");
}

TEST(Letterbox, CentresTheFrameAtTheDisplayAspect) {
  const RectF r = letterboxRect(640, 4.0f / 3.0f, 1280, 720);
  EXPECT_FLOAT_EQ(r.width, 960);
  EXPECT_FLOAT_EQ(r.height, 720);
  EXPECT_FLOAT_EQ(r.x, 160);
  EXPECT_FLOAT_EQ(r.y, 0);
  // At 16:9 a width of 640 stands for a height of 360. The scale is min(960 / 640, 720 / 360) =
  // 1.5, so width is the limit and the bars go above and below.
  const RectF wide = letterboxRect(640, 16.0f / 9.0f, 960, 720);
  EXPECT_FLOAT_EQ(wide.width, 960);
  EXPECT_FLOAT_EQ(wide.height, 540);
  EXPECT_FLOAT_EQ(wide.y, 90);
}

}  // namespace
}  // namespace ps2_present

namespace ps2_present {
namespace {

TEST(PassArithmetic, AutoAspectHostRateAndGuestTiming) {
  EXPECT_NEAR(autoDisplayAspect(2520, 1080), 2.3333f, 1e-3);
  EXPECT_FLOAT_EQ(autoDisplayAspect(800, 800), 1.3333334f);
  EXPECT_FLOAT_EQ(autoDisplayAspect(10000, 100), 3.5555556f);
  // A zero size is treated as 1 x 1, whose ratio of 1 is then raised to 4:3.
  EXPECT_FLOAT_EQ(autoDisplayAspect(0, 0), 1.3333334f);

  EXPECT_EQ(hostRefreshRate(30, true, 144), 30);    // cap below 60 paces even with vsync
  EXPECT_EQ(hostRefreshRate(120, false, 60), 120);  // no vsync: the cap
  EXPECT_EQ(hostRefreshRate(120, true, 144), 144);  // vsync: the monitor
  EXPECT_EQ(hostRefreshRate(0, true, 20), 60);      // implausible monitor
  EXPECT_EQ(hostRefreshRate(0, false, 0), 60);

  GuestFrameTiming t;
  const int64_t ms = 1000000;
  t.onPass(true, 0);
  EXPECT_EQ(t.fps, 30.0);  // first frame has no interval
  t.onPass(false, 8 * ms);
  EXPECT_EQ(t.passesSinceNewFrame, 1);
  t.onPass(true, 16 * ms);
  // The result is about 29.0 ms: a quarter of the new interval, three quarters of the old
  // estimate.
  EXPECT_NEAR(t.smoothedMs, 0.75 * 33.3333 + 0.25 * 16, 1e-9);
  EXPECT_EQ(t.passesSinceNewFrame, 0);
  const double before = t.smoothedMs;
  t.onPass(true, 17 * ms);   // 1 ms: ignored
  // 383 ms is counted from the ignored frame at 17 ms, because rejected intervals still move the
  // reference time.
  t.onPass(true, 400 * ms);  // 383 ms: ignored
  EXPECT_EQ(t.smoothedMs, before);
  EXPECT_DOUBLE_EQ(t.msSinceNewFrame(410 * ms), 10.0);
  t.restart();
  // After restart there is no reference frame, so the elapsed time is 0 rather than 100 ms.
  EXPECT_EQ(t.msSinceNewFrame(500 * ms), 0.0);
}

}  // namespace
}  // namespace ps2_present
