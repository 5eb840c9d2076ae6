// Texture dumps and packs: identities (checked against values computed by
// an independent script), file names, alpha scales, the bounded writer
// queue, the pack index and its header check, and a dump that comes back
// as a replacement on the next run.
#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_test_support.h"
#include "gs/vulkan/gs_vulkan_texture_files.h"
#include "platform/files.h"
#include "platform/image_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

using namespace gs_cpu_test;
using namespace gs_vulkan_test;

namespace {

namespace fs = std::filesystem;

struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/velquor-textures-XXXXXX";
    path = ::mkdtemp(name) ? name : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

void touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

TEST(TextureFiles, IdentitiesMatchTheReferenceScript) {
  const u32 one[] = {0x80112233};
  const u32 three[] = {0x80000001, 0x7F0000FF, 0x00ABCDEF};
  std::vector<u32> wide(64 * 32);
  for (u32 y = 0; y < 32; ++y)
    for (u32 x = 0; x < 64; ++x) wide[y * 64 + x] = 0x80000000 | (x * 4) << 16 | (y * 8) << 8 | (x ^ y);
  EXPECT_EQ(textureIdentity(1, 1, one), 0x62ba6fe276e501e5ull);
  EXPECT_EQ(textureIdentity(3, 1, three), 0xa029e34a29bd29ceull);
  EXPECT_EQ(textureIdentity(64, 32, wide.data()), 0x3a5dc946bf43942dull);
  EXPECT_EQ(dumpFileName(0x00ab, 64, 32), "00000000000000ab_64x32.png");
}

TEST(TextureFiles, PackNamesAndAlphaScales) {
  const std::pair<const char*, bool> names[] = {
      {"0123456789ABCDEF.png", true},  {"0123456789abcdef_64x64.PNG", true}, {"0123456789abcdef-hd.png", true},
      {"0123456789abcdef.x.png", true}, {"0123456789abcdefX.png", false},    {"0123456789abcde.png", false},
      {"0123456789abcdef.jpg", false},  {"0123456789abcdeg.png", false},     {".png", false},
  };
  for (const auto& [name, valid] : names) {
    u64 identity = 0;
    EXPECT_EQ(parsePackFileName(name, identity), valid) << name;
    if (valid) {
      EXPECT_EQ(identity, 0x0123456789abcdefull) << name;
    }
  }
  const std::pair<u8, u8> dumped[] = {{0xFF, 255}, {0x80, 255}, {0x7F, 253}, {0x40, 128}, {1, 2}, {0, 0}};
  for (const auto& [gs, file] : dumped) EXPECT_EQ(dumpAlpha(gs), file) << int(gs);
  const std::pair<u8, u8> packed[] = {{255, 128}, {253, 127}, {128, 64}, {1, 1}, {0, 0}};
  for (const auto& [file, gs] : packed) EXPECT_EQ(packAlpha(file), gs) << int(file);
}

TEST(TextureFiles, ThePackIndexWalksInSortedOrder) {
  TempFolder folder;
  for (const char* name : {"/b/0123456789abcdef_64x64.PNG", "/0123456789abcdef-hd.png", "/a/0123456789ABCDEF.png",
                           "/a/0000000000000001.png", "/0123456789abcdefX.png", "/c/0000000000000002.jpg"})
    touch(folder.path + name);
  const std::map<u64, std::string> index = indexTexturePack(folder.path);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at(0x0123456789abcdefull), folder.path + "/b/0123456789abcdef_64x64.PNG") << "last in sorted order";
  EXPECT_TRUE(index.count(1));
  EXPECT_TRUE(indexTexturePack(folder.path + "/missing").empty());
}

// A pack file that is too large, damaged or not an image is refused in one
// line naming it, once: the file is not read again. Alpha comes back on the
// GS scale.
TEST(TextureReplacements, AFileTooLargeOrDamagedIsRefusedOnceInALineNamingIt) {
  TempFolder folder;
  // A PNG signature and a header for 100000 x 100000 RGBA, and no pixels.
  const u8 header[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                       0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  const std::string huge = folder.path + "/00000000000000a1.png", junk = folder.path + "/00000000000000a2.png",
                    wide = folder.path + "/00000000000000a3_2x1.png", small = folder.path + "/00000000000000a4.png";
  ASSERT_TRUE(platform::atomicWriteFile(huge, header, sizeof header));
  ASSERT_TRUE(platform::atomicWriteFile(junk, "not an image", 12));
  ASSERT_TRUE(writeTexturePng(wide, 2, 1, {1, 2, 3, 255, 4, 5, 6, 128}));
  ASSERT_TRUE(writeTexturePng(small, 1, 1, {1, 2, 3, 128}));
  TextureReplacements pack;
  pack.load(folder.path);
  const struct {
    u64 identity;
    const std::string& file;
    const char* reason;
  } refused[] = {{0xa1, huge, "too large: 100000 x 100000 pixels"},
                 {0xa2, junk, "not an image"},
                 {0xa3, wide, "too large: 2 x 1 pixels, at most 1 a side"}};
  for (const auto& c : refused) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pack.find(c.identity, 1), nullptr) << c.file;
    EXPECT_EQ(pack.find(c.identity, 1), nullptr) << c.file;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("[gs] texture pack: " + c.file + " refused, " + c.reason, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  const ReplacementImage* image = pack.find(0xa4, 8192);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->texels, std::vector<u32>{0x40030201u}) << "alpha 128 of 255 is 64 on the GS scale";
  const ReplacementImage* wider = pack.find(0xa3, 8192);
  ASSERT_EQ(wider, nullptr) << "a refused file is not read again";
  EXPECT_EQ(pack.hits(), 1u);
}

TEST(TextureReplacements, AnImageOfAnySizeReplacesItAndHitsCountOnce) {
  TempFolder folder;
  ASSERT_TRUE(writeTexturePng(folder.path + "/00000000000000aa.png", 2, 2, std::vector<u8>(16, 255)));
  ASSERT_TRUE(writeTexturePng(folder.path + "/00000000000000bb_4x2.png", 4, 2, std::vector<u8>(32, 255)));
  TextureReplacements pack;
  pack.load(folder.path);
  EXPECT_EQ(pack.images(), 2u);
  for (int use = 0; use < 2; ++use) {
    const ReplacementImage* image = pack.find(0xaa, 8192);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->texels[0], 0x80FFFFFFu) << "alpha on the GS scale";
  }
  const ReplacementImage* other = pack.find(0xbb, 8192);
  ASSERT_NE(other, nullptr) << "another size replaces too";
  EXPECT_EQ(other->width, 4u);
  EXPECT_EQ(other->height, 2u);
  EXPECT_EQ(pack.find(0xcc, 8192), nullptr) << "not in the pack";
  EXPECT_EQ(pack.hits(), 2u);
}

// A pack folder that is not there, or a dump folder that names a file, is
// said in one line naming it, and leaves the feature off.
TEST(TextureFolders, AMissingPackFolderAndADumpFolderThatIsAFileAreSaid) {
  TempFolder folder;
  const std::string missing = folder.path + "/no-such-pack", file = folder.path + "/a-file";
  touch(file);
  TextureReplacements pack;
  ::testing::internal::CaptureStderr();
  pack.load(missing);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[gs] texture pack: no folder " + missing + "; no texture is replaced\n");
  EXPECT_EQ(pack.images(), 0u);
  TextureDumps dumps;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(dumps.setFolder(file));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[gs] texture dumps: " + file + " cannot be a folder; no texture is dumped\n");
  EXPECT_TRUE(fs::is_regular_file(file));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(dumps.setFolder(folder.path + "/dumps"));
  pack.load(folder.path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "folders that are there say nothing";
}

TEST(TextureDumpQueue, TheJobAfterAFullQueueIsRefusedAndAStopDrains) {
  std::promise<void> started, go;
  const std::shared_future<void> release = go.get_future().share();
  bool first = true;
  TextureDumpQueue queue([&](const TextureDumpJob&) {
    if (first) {
      first = false;
      started.set_value();
      release.wait();
    }
    return true;
  });
  queue.waitIdle();  // never started: at once
  ASSERT_TRUE(queue.enqueue({}));
  started.get_future().wait();  // the writer holds the first job
  for (size_t i = 0; i < TextureDumpQueue::kCapacity; ++i) ASSERT_TRUE(queue.enqueue({})) << i;
  EXPECT_FALSE(queue.enqueue({}));
  go.set_value();
  queue.stop();
  EXPECT_EQ(queue.written(), 1 + TextureDumpQueue::kCapacity);
  EXPECT_TRUE(queue.enqueue({})) << "a later job starts the writer again";
  queue.stop();
}

// A DECAL draw of the 16 x 16 CT32 texture, without depth.
GSDrawState texturedState(u8 type) {
  GSDrawState st = Scene::baseState();
  st.prim.type = type;
  st.prim.tme = 1;
  st.context.test = testBits(0, 1, 0, 0, 0, 0, 0, 1);
  st.context.tex0 = GSTex0Record{};
  st.context.tex0.tbp0 = kTextureTbp;
  st.context.tex0.tbw = 1;
  st.context.tex0.psm = PSMCT32;
  st.context.tex0.tw = st.context.tex0.th = 4;
  st.context.tex0.tcc = st.context.tex0.tfx = 1;
  st.textureWidth = st.textureHeight = 16;
  return st;
}

// A sprite of the whole texture over `side` x `side` pixels (by default
// one texel per pixel).
GSPrimitiveRecord texturedSprite(u32 side = 16) {
  GSDrawState st = texturedState(6);
  st.prim.fst = 1;
  GSVertex b = vtx(float(side), float(side));
  b.u = b.v = 16 * 16;
  return Scene::record(st, {vtx(0, 0), b});
}

// The 16 x 16 texture of the runs below, row by row.
std::vector<u32> sceneTexels() {
  std::vector<u32> texels;
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) texels.push_back((x == 0 ? 0x7F000000u : 0x80000000u) | x << 8 | y);
  return texels;
}

struct TexturedRun {
  explicit TexturedRun(const std::vector<GSPrimitiveRecord>& draws = {texturedSprite()}) : texels(sceneTexels()) {
    pinSoftwareDriver();
    auto backend = std::make_unique<GSVulkanBackend>(1, 1);
    vulkan = backend.get();
    scene = std::make_unique<Scene>(std::move(backend));
    for (u32 i = 0; i < texels.size(); ++i) scene->poke(PSMCT32, kTextureTbp, 1, i % 16, i / 16, texels[i]);
    for (const GSPrimitiveRecord& draw : draws) scene->draw(draw);
    scene->renderer().flushDraws();
  }
  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<Scene> scene;
  std::vector<u32> texels;
};

TEST(TexturePack, ADumpedTextureEditedInAPackReplacesItOnTheNextRun) {
  TempFolder folder;
  const std::string dumps = folder.path + "/dumps", packs = folder.path + "/pack";
  std::string name;
  {
    setenv("VELQUOR_DUMP_TEXTURES", dumps.c_str(), 1);
    TexturedRun run;
    unsetenv("VELQUOR_DUMP_TEXTURES");
    ASSERT_TRUE(run.vulkan->isInitialized());
    EXPECT_EQ(run.vulkan->textureDumpDirectory(), dumps);
    run.vulkan->impl().textures.dumps().queue().waitIdle();
    name = dumpFileName(textureIdentity(16, 16, run.texels.data()), 16, 16);
    ASSERT_TRUE(platform::isRegularFile(dumps + "/" + name)) << name;
    u32 w = 0, h = 0;
    std::vector<u8> rgba;
    ASSERT_TRUE(platform::loadImageRgba8(dumps + "/" + name, w, h, rgba));
    EXPECT_EQ(packAlpha(rgba[3]), 0x7F) << "alpha 0x7F went out as 253 and comes back";
    EXPECT_EQ(packAlpha(rgba[7]), 0x80);
    EXPECT_EQ(run.vulkan->impl().textures.dumps().queue().written(), 1u);
  }
  // The edited file: one colour, opaque.
  std::vector<u8> edited(16 * 16 * 4);
  for (size_t i = 0; i < edited.size(); i += 4) {
    edited[i] = 0x10;
    edited[i + 1] = 0x20;
    edited[i + 2] = 0x30;
    edited[i + 3] = 255;
  }
  ASSERT_TRUE(platform::createDirectories(packs));
  ASSERT_TRUE(writeTexturePng(packs + "/" + name, 16, 16, edited));
  setenv("VELQUOR_TEXTURE_PACK", packs.c_str(), 1);
  TexturedRun run;
  unsetenv("VELQUOR_TEXTURE_PACK");
  EXPECT_EQ(run.vulkan->texturePackImageCount(), 1u);
  EXPECT_EQ(run.vulkan->texturePackHitCount(), 1u);
  EXPECT_EQ(run.vulkan->readPixel(PSMCT32, 0, 4, 5, 7), 0x80302010u);
}

// A pack of one image for the scene's texture, its pixels from `pixel`.
template <typename Pixel>
std::string writeScenePack(const TempFolder& folder, u32 width, u32 height, Pixel pixel) {
  std::vector<u8> rgba;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      const u32 p = pixel(x, y);
      rgba.insert(rgba.end(), {u8(p), u8(p >> 8), u8(p >> 16), u8(p >> 24)});
    }
  const std::vector<u32> texels = sceneTexels();
  const std::string pack = folder.path + "/pack";
  EXPECT_TRUE(platform::createDirectories(pack));
  EXPECT_TRUE(writeTexturePng(pack + "/" + dumpFileName(textureIdentity(16, 16, texels.data()), width, height),
                              width, height, rgba));
  return pack;
}

struct PackScope {
  explicit PackScope(const std::string& pack) { setenv("VELQUOR_TEXTURE_PACK", pack.c_str(), 1); }
  ~PackScope() { unsetenv("VELQUOR_TEXTURE_PACK"); }
};

// Each pack pixel says where it is; the sprite spreads the texture over
// `side` pixels, so pixel (x, y) shows the pack pixel at (x, y) scaled by
// the pack's size over the sprite's: the image covers the texture's
// coordinates whatever its size, and its detail shows, also on a sprite
// whose texel step is not a power of two.
TEST(TexturePack, AnImageOfAnySizeCoversTheTexturesCoordinates) {
  const struct {
    u32 width, height, side;
  } cases[] = {{16, 16, 16}, {32, 32, 16}, {64, 48, 16}, {24, 40, 16}, {64, 64, 24}};
  for (const auto& c : cases) {
    TempFolder folder;
    const PackScope scope(writeScenePack(folder, c.width, c.height,
                                         [](u32 x, u32 y) { return 0xFF300000u | y << 8 | x; }));
    TexturedRun run({texturedSprite(c.side)});
    ASSERT_TRUE(run.vulkan->isInitialized());
    EXPECT_EQ(run.vulkan->texturePackHitCount(), 1u) << c.width << "x" << c.height;
    for (u32 y = 0; y < c.side; ++y)
      for (u32 x = 0; x < c.side; ++x) {
        const u32 expected = 0x80300000u | (y * c.height / c.side) << 8 | (x * c.width / c.side);
        ASSERT_EQ(run.vulkan->readPixel(PSMCT32, 0, 4, x, y), expected)
            << c.width << "x" << c.height << " over " << c.side << " at " << x << "," << y;
      }
  }
}

// The scene's texture minified four times on a filtered STQ quad, from a
// 64 x 64 pack image of vertical stripes: white where x mod 16 is 4 to 11.
// The base level under each pixel's sample point is white; the levels its
// footprint selects average the stripes to grey. Without mipmaps (and
// without anisotropic filtering) it stays white.
// The scene's texture minified four times on a filtered STQ quad.
std::vector<GSPrimitiveRecord> minifiedQuad() {
  GSDrawState st = texturedState(3);
  st.bilinear = 1;
  const auto corner = [](float x, float y) {
    GSVertex v = vtx(x, y);
    v.s = x / 4;
    v.t = y / 4;
    return v;
  };
  return {Scene::record(st, {corner(0, 0), corner(4, 0), corner(4, 4)}),
          Scene::record(st, {corner(0, 0), corner(4, 4), corner(0, 4)})};
}

// Vertical stripes: white where x mod 16 is 4 to 11.
u32 stripes(u32 x, u32) { return x % 16 >= 4 && x % 16 < 12 ? 0xFFFFFFFFu : 0xFF000000u; }

// The red channel over the quad's 4 x 4 pixels lies in [low, high].
void expectRedWithin(GSVulkanBackend& vulkan, u32 low, u32 high, const char* what) {
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 4; ++x) {
      const u32 red = vulkan.readPixel(PSMCT32, 0, 4, x, y) & 0xFF;
      EXPECT_GE(red, low) << what << " at " << x << "," << y;
      EXPECT_LE(red, high) << what << " at " << x << "," << y;
    }
}

TEST(TexturePack, AMinifiedPackImageIsSampledFromItsMipLevels) {
  const std::vector<GSPrimitiveRecord> quad = minifiedQuad();
  const struct {
    const char* mipmaps;
    u32 low, high;  // the red channel's range
  } cases[] = {{"1", 120, 136}, {"0", 255, 255}};
  for (const auto& c : cases) {
    TempFolder folder;
    const PackScope scope(writeScenePack(folder, 64, 64, stripes));
    setenv("VELQUOR_VK_MIPMAPS", c.mipmaps, 1);
    setenv("VELQUOR_VK_ANISO", "off", 1);  // its footprint would average the base level too
    TexturedRun run(quad);
    unsetenv("VELQUOR_VK_MIPMAPS");
    unsetenv("VELQUOR_VK_ANISO");
    ASSERT_TRUE(run.vulkan->isInitialized());
    if (!run.vulkan->impl().gpu.mipGenerationSupported()) GTEST_SKIP() << "no linear blits on this device";
    EXPECT_EQ(run.vulkan->texturePackHitCount(), 1u);
    expectRedWithin(*run.vulkan, c.low, c.high, c.mipmaps);
  }
}

// A pack image uploaded while mipmaps were off gets its chain, in the same
// entry, once they are switched on; switched off again, the draw samples
// the base level only.
TEST(TexturePack, MipmapsSwitchedOnGiveAnEarlierPackImageItsChain) {
  TempFolder folder;
  const PackScope scope(writeScenePack(folder, 64, 64, stripes));
  setenv("VELQUOR_VK_MIPMAPS", "0", 1);
  setenv("VELQUOR_VK_ANISO", "off", 1);
  const std::vector<GSPrimitiveRecord> quad = minifiedQuad();
  TexturedRun run(quad);
  unsetenv("VELQUOR_VK_MIPMAPS");
  unsetenv("VELQUOR_VK_ANISO");
  ASSERT_TRUE(run.vulkan->isInitialized());
  GSVulkanBackend::Impl& v = run.vulkan->impl();
  if (!v.gpu.mipGenerationSupported()) GTEST_SKIP() << "no linear blits on this device";
  expectRedWithin(*run.vulkan, 255, 255, "mipmaps off");
  const struct {
    bool mipmaps;
    u32 low, high;
  } steps[] = {{true, 120, 136}, {false, 255, 255}, {true, 120, 136}};
  for (const auto& step : steps) {
    run.vulkan->setMipmaps(step.mipmaps);
    for (const GSPrimitiveRecord& draw : quad) run.scene->draw(draw);
    run.vulkan->flushDraws();
    expectRedWithin(*run.vulkan, step.low, step.high, step.mipmaps ? "switched on" : "switched off");
    EXPECT_EQ(v.textures.validEntries(), 1u) << "the pack image keeps its entry";
  }
  EXPECT_EQ(run.vulkan->texturePackHitCount(), 1u);
}

}  // namespace
