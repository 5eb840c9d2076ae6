// Runs the test title headless for 120 VBlanks and checks its frame dumps
// against a plain reference drawing of the scene: the background and the
// cube's coverage in the cube's box, and the frame-number strip, by hash;
// the cube's Gouraud colours within a small tolerance; the textured parts
// only for being there.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include "guest/title/hud.h"
#include "guest/title/scene.h"
}

#include "testing/built_files.h"

// Paced runs meet their VBlanks in wall time; under the sanitizers the title
// falls behind them, so the checks that need it on time run in the release
// suite only.
#ifdef VELQUOR_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace {

namespace fs = std::filesystem;

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

bool loadPng(const fs::path& path, Image& out) {
  int w = 0, h = 0, n = 0;
  uint8_t* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!data) return false;
  out.width = w;
  out.height = h;
  out.rgba.assign(data, data + size_t(w) * h * 4);
  stbi_image_free(data);
  return true;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// The scene's untextured parts drawn with exact integer edge tests at pixel
// centres: coverage mask, interpolated colour, and the strip's pixels.
struct Reference {
  std::vector<uint8_t> covered;  // SCENE_WIDTH x SCENE_HEIGHT
  std::vector<float> colour;     // 3 per pixel where covered
  int32_t minX = SCENE_WIDTH, maxX = 0;  // the corners' extent

  explicit Reference(uint32_t frame, int32_t focalX = SCENE_FOCAL)
      : covered(SCENE_WIDTH * SCENE_HEIGHT, 0), colour(SCENE_WIDTH * SCENE_HEIGHT * 3) {
    SceneVertex v[8];
    uint8_t tris[12][3];
    scene_project_focal(frame, focalX, v);
    for (const SceneVertex& c : v) minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
    const int n = scene_triangles(v, tris);
    for (int t = 0; t < n; ++t) triangle(v[tris[t][0]], v[tris[t][1]], v[tris[t][2]]);
  }

  // Doubled coordinates keep pixel centres (x + 0.5) whole.
  void triangle(SceneVertex a, SceneVertex b, SceneVertex c) {
    int64_t x0 = 2 * a.x, y0 = 2 * a.y, x1 = 2 * b.x, y1 = 2 * b.y, x2 = 2 * c.x, y2 = 2 * c.y;
    int64_t area = (x0 - x2) * (y1 - y2) + (y0 - y2) * (x2 - x1);
    if (area == 0) return;
    if (area < 0) {
      std::swap(x1, x2), std::swap(y1, y2), std::swap(b, c);
      area = -area;
    }
    const int64_t dx[3] = {y1 - y2, y2 - y0, y0 - y1}, dy[3] = {x2 - x1, x0 - x2, x1 - x0};
    const int64_t ex[3] = {x2, x0, x1}, ey[3] = {y2, y0, y1};
    for (int y = 0; y < SCENE_HEIGHT; ++y) {
      for (int x = 0; x < SCENE_WIDTH; ++x) {
        const int64_t px = 2 * x + 1, py = 2 * y + 1;
        int64_t e[3];
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
          e[k] = dx[k] * (px - ex[k]) + dy[k] * (py - ey[k]);
          const bool tie = dx[k] > 0 || (dx[k] == 0 && dy[k] > 0);
          inside = e[k] > 0 || (e[k] == 0 && tie);
        }
        if (!inside) continue;
        const size_t i = size_t(y) * SCENE_WIDTH + x;
        covered[i] = 1;
        const double l0 = double(e[0]) / area, l1 = double(e[1]) / area, l2 = 1.0 - l0 - l1;
        colour[i * 3 + 0] = float(l0 * a.r + l1 * b.r + l2 * c.r);
        colour[i * 3 + 1] = float(l0 * a.g + l1 * b.g + l2 * c.g);
        colour[i * 3 + 2] = float(l0 * a.b + l1 * b.b + l2 * c.b);
      }
    }
  }
};

bool isBackground(const uint8_t* p) { return p[0] == SCENE_CLEAR_R && p[1] == SCENE_CLEAR_G && p[2] == SCENE_CLEAR_B; }

// The strip's rectangle as RGB bytes for a frame number.
std::vector<uint8_t> stripPixels(uint32_t frame) {
  std::vector<uint8_t> out;
  for (int y = SCENE_BIT_Y; y < SCENE_BIT_Y + SCENE_BIT_SIZE; ++y)
    for (int x = SCENE_BIT_X; x < SCENE_BIT_X + SCENE_BITS * SCENE_BIT_STEP; ++x) {
      const int b = (x - SCENE_BIT_X) / SCENE_BIT_STEP, inSquare = (x - SCENE_BIT_X) % SCENE_BIT_STEP < SCENE_BIT_SIZE;
      uint8_t r = SCENE_CLEAR_R, g = SCENE_CLEAR_G, bl = SCENE_CLEAR_B;
      if (inSquare) r = g = bl = ((frame >> (SCENE_BITS - 1 - b)) & 1) ? SCENE_BIT_ON : SCENE_BIT_OFF;
      out.insert(out.end(), {r, g, bl});
    }
  return out;
}
std::vector<uint8_t> stripPixels(const Image& img) {
  std::vector<uint8_t> out;
  for (int y = SCENE_BIT_Y; y < SCENE_BIT_Y + SCENE_BIT_SIZE; ++y)
    for (int x = SCENE_BIT_X; x < SCENE_BIT_X + SCENE_BITS * SCENE_BIT_STEP; ++x)
      out.insert(out.end(), img.at(x, y), img.at(x, y) + 3);
  return out;
}
uint32_t stripNumber(const Image& img) {
  uint32_t n = 0;
  for (int b = 0; b < SCENE_BITS; ++b)
    n = n << 1 | (img.at(SCENE_BIT_X + b * SCENE_BIT_STEP + SCENE_BIT_SIZE / 2, SCENE_BIT_Y + SCENE_BIT_SIZE / 2)[0] > 160);
  return n;
}

// Runs the title headless with the given env arguments, dumping every
// `every`th VBlank into a fresh `dir`; the exit status, and the output in
// `log`. The program is the title's own, or another build of the title.
int runTitle(const fs::path& dir, const std::string& env, std::string& log, int every = 60,
             const char* programName = "velquor-quendaro-halvren", const std::string& options = "") {
  const std::string bin = velquor_testing::buildDir();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path program = fs::path(bin) / "bin" / programName;
  const fs::path elf = fs::path(bin) / "bin" / "velquor_test_title.elf";
  const std::string cmd = "env " + env + " VELQUOR_HEADLESS=1 VELQUOR_SCREENSHOT_VSYNC_EVERY=" + std::to_string(every) +
                          " VELQUOR_SCREENSHOT_DIR='" + dir.string() + "' '" + program.string() + "' " + options + " '" + elf.string() +
                          "' > '" + (dir / "log.txt").string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(dir / "log.txt");
  std::stringstream text;
  text << in.rdbuf();
  log = text.str();
  return status;
}

// First and last column of a colour in the HUD row ({-1, -1} when absent):
// the overlay's red marker and the field routine's green bar.
std::pair<int, int> hudSpan(const Image& img, uint8_t r, uint8_t g, uint8_t b) {
  const int y = HUD_MARKER_Y + HUD_MARKER_SIZE / 2;
  std::pair<int, int> span{-1, -1};
  for (int x = 0; x < img.width; ++x) {
    const uint8_t* p = img.at(x, y);
    if (p[0] != r || p[1] != g || p[2] != b) continue;
    if (span.first < 0) span.first = x;
    span.second = x;
  }
  return span;
}
std::pair<int, int> markerSpan(const Image& img) { return hudSpan(img, 255, 0, 0); }
std::pair<int, int> fieldBarSpan(const Image& img) { return hudSpan(img, 0, 255, 0); }

class TitleRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* file : {"bin/velquor-quendaro-halvren", "bin/velquor_test_title.elf"})
      if (velquor_testing::builtFile(file).empty()) GTEST_SKIP() << velquor_testing::missingBuiltFile(file);
    dir_ = fs::temp_directory_path() / ("velquor-title-test-" + std::to_string(::getpid()));
    status_ = runTitle(dir_, "-u VELQUOR_TURBO VELQUOR_MAX_VSYNCS=120 VELQUOR_INPUT_SCRIPT=v40-80:START", log_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The dumps by VBlank number (each taken as its VBlank began).
  static std::vector<std::pair<int, Image>> frames() {
    std::vector<std::pair<int, Image>> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      int vsync = 0;
      if (std::sscanf(name.c_str(), "frame_%d.png", &vsync) != 1) continue;
      Image img;
      EXPECT_TRUE(loadPng(e.path(), img)) << name;
      out.emplace_back(vsync, std::move(img));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }

  static inline fs::path dir_;
  static inline int status_ = -1;
  static inline std::string log_;
};

TEST_F(TitleRun, EndsCleanlyWithStatusLines) {
  EXPECT_EQ(status_, 0) << log_;
  EXPECT_NE(log_.find("frame 30 "), std::string::npos) << log_;
  EXPECT_NE(log_.find("frame 60 "), std::string::npos) << log_;
  EXPECT_NE(log_.find("Reached VELQUOR_MAX_VSYNCS=120"), std::string::npos) << log_;
}

// A profiled run reports what the title's drawing cost: the GIF, triangle,
// sprite and upload figures of the first dump are measured, not zeros.
TEST(TitleProfile, FirstDumpReportsTheDrawingWork) {
  const fs::path dir = fs::temp_directory_path() / ("velquor-title-profile-" + std::to_string(::getpid()));
  std::string log;
  const int status = runTitle(dir, "-u VELQUOR_TURBO VELQUOR_PROFILE=1 VELQUOR_MAX_VSYNCS=70", log);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(\[prof\] [^\n]* gif=[0-9.e+-]+ms\((\d+)\) tri=[0-9.e+-]+ms\((\d+),)"
                                                   R"([^\n]* spr=[0-9.e+-]+ms\((\d+),[^\n]* up=[0-9.e+-]+ms\((\d+),)")))
      << log;
  const char* gsBackend = std::getenv("VELQUOR_GS_BACKEND");
  const bool onGpu = gsBackend && std::string(gsBackend) == "vulkan";
  // On the GPU the rasterizer's triangle and sprite counts stay 0; its own line counts the flushes.
  for (int k = 1; k <= 4; ++k)
    if (!onGpu || k == 1 || k == 4) EXPECT_GT(std::stoull(m[k].str()), 0u) << m[0];
  if (onGpu) {
    std::smatch vk;
    ASSERT_TRUE(std::regex_search(log, vk, std::regex(R"(\[prof-vk\] [^\n]* rec=[0-9.e+-]+ms\((\d+)\))"))) << log;
    EXPECT_GT(std::stoull(vk[1].str()), 0u) << vk[0];
  }
  EXPECT_NE(log.find("[prof-gs] triFail(ate="), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[prof\] [^\n]* vu0=\([^\n]*\) iop=[0-9.e+-]+ms\n)"))) << log;
}

// The title reads port 0 once a frame (every other VBlank) and prints its
// button word when it changes: START down from VBlank 40, up after 80.
TEST_F(TitleRun, PrintsAPadLineWhenStartGoesDownAndWhenItIsReleased) {
  if (kSanitized) GTEST_SKIP() << "a paced run lags its VBlanks under the sanitizers";
  std::vector<std::pair<unsigned, unsigned>> lines;
  std::istringstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    unsigned buttons = 0, vblank = 0;
    if (std::sscanf(line.c_str(), "pad buttons 0x%x vblank %u", &buttons, &vblank) == 2)
      lines.emplace_back(buttons, vblank);
  }
  ASSERT_EQ(lines.size(), 2u) << log_;
  EXPECT_EQ(lines[0].first, 0xFFF7u);
  EXPECT_NEAR(lines[0].second, 40, 3);
  EXPECT_EQ(lines[1].first, 0xFFFFu);
  EXPECT_NEAR(lines[1].second, 81, 3);
}

// The dumps of a run taken at even VBlanks (between two flips), by the frame
// number their strip shows.
std::map<uint32_t, Image> dumpsByFrame(const fs::path& dir) {
  std::map<uint32_t, Image> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    int vsync = 0;
    Image img;
    if (std::sscanf(e.path().filename().c_str(), "frame_%d.png", &vsync) != 1 || vsync % 2 != 0) continue;
    if (loadPng(e.path(), img)) out[stripNumber(img)] = std::move(img);
  }
  return out;
}

// At 4:3 the profile changes nothing the title draws: every frame both
// builds dumped is the same, pixel for pixel, with and without it.
TEST(TitleWidescreen, AtFourByThreeFramesEqualThoseWithoutTheProfile) {
  if (kSanitized) GTEST_SKIP() << "a paced run lags its VBlanks under the sanitizers";
  const fs::path base = fs::temp_directory_path() / ("velquor-title-bare-" + std::to_string(::getpid()));
  std::string log;
  ASSERT_EQ(runTitle(base / "with", "-u VELQUOR_TURBO VELQUOR_MAX_VSYNCS=60", log, 2), 0) << log;
  ASSERT_EQ(runTitle(base / "without", "-u VELQUOR_TURBO VELQUOR_MAX_VSYNCS=60", log, 2, "velquor-test-title-bare"), 0)
      << log;
  const auto with = dumpsByFrame(base / "with"), without = dumpsByFrame(base / "without");
  fs::remove_all(base);
  int compared = 0;
  for (const auto& [frame, img] : with) {
    const auto other = without.find(frame);
    if (other == without.end()) continue;
    EXPECT_EQ(fnv1a(img.rgba), fnv1a(other->second.rgba)) << "frame " << frame;
    ++compared;
  }
  EXPECT_GE(compared, 5);
}

// The stick and IOP routines run through the profile's exact hooks: the
// left stick pushed left, then up and right, gives the host's angle
// (atan2(-y, x) in milliradians) at full magnitude and 0 once centred;
// freeing an IOP block without an IOP is refused.
TEST(TitleStick, AnglesAndTheIopFreeComeFromTheHooks) {
  const fs::path dir = fs::temp_directory_path() / ("velquor-title-stick-" + std::to_string(::getpid()));
  std::string log;
  const int status =
      runTitle(dir, "VELQUOR_TURBO=1 VELQUOR_MAX_VSYNCS=70 VELQUOR_INPUT_SCRIPT=v10-20:LX=0,v30-40:LX=255+LY=0", log);
  fs::remove_all(dir);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("title: iop free -1\n"), std::string::npos) << log;
  std::vector<std::pair<int, unsigned>> seen;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    int angle = 0;
    unsigned magnitude = 0;
    if (std::sscanf(line.c_str(), "stick angle %d magnitude %u", &angle, &magnitude) == 2) seen.emplace_back(angle, magnitude);
  }
  const int left = static_cast<int>(std::lround(1000 * std::atan2(0.0, -128.0)));
  const int upRight = static_cast<int>(std::lround(1000 * std::atan2(128.0, 127.0)));
  const std::vector<std::pair<int, unsigned>> want = {{left, 255}, {0, 0}, {upRight, 255}, {0, 0}};
  EXPECT_EQ(seen, want) << log;
}

// The title flips on odd VBlanks: at an even VBlank V it shows frame V / 2;
// a dump taken at an odd VBlank may show the frame before or after the flip.
TEST_F(TitleRun, UntexturedPartsMatchTheReference) {
  const auto dumps = frames();
  ASSERT_GE(dumps.size(), 2u) << log_;
  for (const auto& [vsync, img] : dumps) {
    SCOPED_TRACE("vsync " + std::to_string(vsync));
    ASSERT_EQ(img.width, SCENE_WIDTH);
    ASSERT_EQ(img.height, SCENE_HEIGHT);
    const uint32_t frame = stripNumber(img);
    if (vsync % 2 == 0) EXPECT_EQ(frame, uint32_t(vsync / 2));
    else EXPECT_TRUE(frame == uint32_t(vsync / 2) || frame == uint32_t(vsync / 2 + 1)) << frame;
    EXPECT_EQ(fnv1a(stripPixels(img)), fnv1a(stripPixels(frame)));

    const Reference ref(frame);
    std::vector<uint8_t> want, got;
    int colourMisses = 0, coverageMisses = 0;
    for (int y = SCENE_OBJ_Y0; y < SCENE_OBJ_Y1; ++y)
      for (int x = SCENE_OBJ_X0; x < SCENE_OBJ_X1; ++x) {
        const size_t i = size_t(y) * SCENE_WIDTH + x;
        const uint8_t* p = img.at(x, y);
        want.push_back(ref.covered[i]);
        got.push_back(isBackground(p) ? 0 : 1);
        coverageMisses += want.back() != got.back();
        if (ref.covered[i] && got.back())
          for (int c = 0; c < 3; ++c) colourMisses += std::abs(float(p[c]) - ref.colour[i * 3 + c]) > 2.0f;
      }
    EXPECT_EQ(fnv1a(got), fnv1a(want)) << coverageMisses << " pixels differ in coverage";
    EXPECT_EQ(colourMisses, 0);
  }
}

// The cube's coverage inside its box as 0/1 bytes, from a coverage test.
template <typename Covered>
std::vector<uint8_t> boxCoverage(Covered covered) {
  std::vector<uint8_t> out;
  for (int y = SCENE_OBJ_Y0; y < SCENE_OBJ_Y1; ++y)
    for (int x = SCENE_OBJ_X0; x < SCENE_OBJ_X1; ++x) out.push_back(covered(x, y) ? 1 : 0);
  return out;
}

// At 16:9, with the HUD overlay active, the title's profile narrows the
// projection around its routine: each dump is exactly the scene drawn with
// 0.75 times the focal length (300 for 400), whose corners span 0.75 times
// their 4:3 extent within the pixel the title truncates to.
TEST(TitleWidescreen, CubeIsDrawnThreeQuartersAsWide) {
  const fs::path dir = fs::temp_directory_path() / ("velquor-title-wide-" + std::to_string(::getpid()));
  std::string log;
  ASSERT_EQ(runTitle(dir, "VELQUOR_TURBO=1 VELQUOR_ASPECT=16:9 VELQUOR_MAX_VSYNCS=130", log), 0) << log;
  int checked = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    Image img;
    if (e.path().extension() != ".png" || !loadPng(e.path(), img)) continue;
    ASSERT_EQ(img.width, SCENE_WIDTH);
    const uint32_t frame = stripNumber(img);
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Reference narrow(frame, SCENE_FOCAL * 3 / 4), full(frame);
    const auto drawn = boxCoverage([&](int x, int y) { return !isBackground(img.at(x, y)); });
    EXPECT_EQ(fnv1a(drawn), fnv1a(boxCoverage([&](int x, int y) { return narrow.covered[size_t(y) * SCENE_WIDTH + x]; })));
    EXPECT_NEAR(narrow.maxX - narrow.minX, 0.75 * (full.maxX - full.minX), 1.0);
    EXPECT_NE(narrow.maxX - narrow.minX, full.maxX - full.minX);
    // The marker went through the overlay's screen-x routine, re-placed
    // around the centre of the HUD's 640-pixel screen.
    const int markerX = static_cast<int>(std::lround(320 + (HUD_MARKER_X - 320) / 0.75));
    EXPECT_EQ(markerSpan(img), std::make_pair(markerX, markerX + HUD_MARKER_SIZE - 1));
    // The field routine ran with its left x and width scaled by 0.75.
    EXPECT_EQ(fieldBarSpan(img), std::make_pair(FIELD_LEFT * 3 / 4, (FIELD_LEFT + FIELD_WIDTH) * 3 / 4 - 1));
    ++checked;
  }
  fs::remove_all(dir);
  EXPECT_GE(checked, 2);
}

// At 4:3 the widescreen hooks leave the HUD as the title laid it out: the
// marker and the field bar stand where the title put them.
TEST_F(TitleRun, HudStandsWhereTheTitlePutIt) {
  const auto dumps = frames();
  ASSERT_FALSE(dumps.empty()) << log_;
  for (const auto& [vsync, img] : dumps) {
    EXPECT_EQ(markerSpan(img), std::make_pair(HUD_MARKER_X, HUD_MARKER_X + HUD_MARKER_SIZE - 1)) << "vsync " << vsync;
    EXPECT_EQ(fieldBarSpan(img), std::make_pair(FIELD_LEFT, FIELD_LEFT + FIELD_WIDTH - 1)) << "vsync " << vsync;
  }
}

TEST_F(TitleRun, TexturedPartsAreDrawn) {
  const auto dumps = frames();
  ASSERT_FALSE(dumps.empty()) << log_;
  const Image& img = dumps.front().second;
  ASSERT_EQ(img.width, SCENE_WIDTH);
  // Text line: the modulated font colour at full alpha.
  int text = 0;
  for (int y = SCENE_TEXT_Y; y < SCENE_TEXT_Y + SCENE_GLYPH * SCENE_GLYPH_SCALE; ++y)
    for (int x = SCENE_TEXT_X; x < SCENE_TEXT_X + 12 * SCENE_GLYPH * SCENE_GLYPH_SCALE; ++x) {
      const uint8_t* p = img.at(x, y);
      text += p[0] == 255 && p[1] == 223 && p[2] == 95;
    }
  EXPECT_GT(text, 200);
  // Sprites: the columns beside the cube are no longer plain background.
  for (int x0 : {30, 530}) {
    int drawn = 0;
    for (int y = 60; y < 400; ++y)
      for (int x = x0; x < x0 + 96; ++x) drawn += !isBackground(img.at(x, y));
    EXPECT_GT(drawn, 2000) << "column at " << x0;
  }
}

// Writes every dumped texture into `pack` under its own name, scaled by
// `scale` (each texel a scale x scale block) and with its colour inverted.
void writeInvertedPack(const fs::path& dumps, const fs::path& pack, int scale) {
  fs::create_directories(pack);
  for (const auto& e : fs::directory_iterator(dumps)) {
    Image in;
    ASSERT_TRUE(loadPng(e.path(), in)) << e.path();
    std::vector<uint8_t> out(size_t(in.width) * scale * in.height * scale * 4);
    for (int y = 0; y < in.height * scale; ++y)
      for (int x = 0; x < in.width * scale; ++x) {
        const uint8_t* p = in.at(x / scale, y / scale);
        uint8_t* q = &out[(size_t(y) * in.width * scale + x) * 4];
        q[0] = 255 - p[0], q[1] = 255 - p[1], q[2] = 255 - p[2], q[3] = p[3];
      }
    const std::string name = e.path().filename().string().substr(0, 16) + "_" + std::to_string(in.width * scale) +
                             "x" + std::to_string(in.height * scale) + ".png";
    ASSERT_TRUE(stbi_write_png((pack / name).c_str(), in.width * scale, in.height * scale, 4, out.data(),
                               in.width * scale * 4));
  }
}

// Pixels whose channels differ by more than `levels`.
int differingPixels(const Image& a, const Image& b, int levels) {
  int count = 0;
  for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4)
    count += std::abs(a.rgba[i] - b.rgba[i]) > levels || std::abs(a.rgba[i + 1] - b.rgba[i + 1]) > levels ||
             std::abs(a.rgba[i + 2] - b.rgba[i + 2]) > levels;
  return count;
}

// The title's dumped textures, inverted as a pack at twice their size,
// change its picture on the GPU renderer where textures are drawn; the
// same pack at the textures' own size gives nearly the same picture, so the
// larger images cover the same texture coordinates.
TEST(TitleTexturePack, DumpedTexturesScaledAndRecolouredChangeThePicture) {
  if (kSanitized) GTEST_SKIP() << "three runs through the software Vulkan driver; the pack's unit tests run sanitized";
  for (const char* file : {"bin/velquor-quendaro-halvren", "bin/velquor_test_title.elf"})
    if (velquor_testing::builtFile(file).empty()) GTEST_SKIP() << velquor_testing::missingBuiltFile(file);
  const fs::path base = fs::temp_directory_path() / ("velquor-title-pack-" + std::to_string(::getpid()));
  const std::string gpu = "--gs vulkan --gs-scale 1 --msaa 1 ";
  const std::string env = "-u VELQUOR_TURBO -u VELQUOR_TEXTURE_PACK -u VELQUOR_DUMP_TEXTURES VELQUOR_MAX_VSYNCS=120";
  std::string log;
  const int dumped = runTitle(base / "plain", env, log, 60, "velquor-quendaro-halvren",
                              gpu + "--dump-textures '" + (base / "dumps").string() + "'");
  if (log.find("Vulkan initialization failed") != std::string::npos) {
    fs::remove_all(base);
    GTEST_SKIP() << "no Vulkan device";
  }
  ASSERT_EQ(dumped, 0) << log;
  ASSERT_FALSE(fs::is_empty(base / "dumps")) << log;
  writeInvertedPack(base / "dumps", base / "pack1", 1);
  writeInvertedPack(base / "dumps", base / "pack2", 2);
  for (const char* pack : {"pack1", "pack2"}) {
    ASSERT_EQ(runTitle(base / (std::string(pack) + "-run"), env, log, 60, "velquor-quendaro-halvren",
                       gpu + "--texture-pack '" + (base / pack).string() + "'"),
              0)
        << log;
  }
  const auto frame = [&](const char* run, Image& img) {
    return loadPng(base / run / "frame_000120.png", img);
  };
  Image plain, own, twice;
  ASSERT_TRUE(frame("plain", plain));
  ASSERT_TRUE(frame("pack1-run", own));
  ASSERT_TRUE(frame("pack2-run", twice));
  const int total = plain.width * plain.height;
  const int changed = differingPixels(plain, twice, 8);
  EXPECT_GT(changed, total / 50) << "the pack changes the picture";
  const int beside = differingPixels(own, twice, 8);
  EXPECT_LT(beside, total / 1000) << "the larger images cover the same coordinates";
  fs::remove_all(base);
}

}  // namespace
