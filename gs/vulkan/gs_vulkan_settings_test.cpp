/*
 * Checks the settings functions against tables of inputs and results, and the embedded shaders for
 * their header and hash. No device is needed. Cases that depend on the environment set one
 * variable for a scope and call the function inside it, so they rely on the functions reading the
 * variable anew at each call.
 */
#include "gs/vulkan/gs_vulkan_settings.h"
#include "gs/vulkan/gs_vulkan_shaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Sets (or with nullptr unsets) one variable for a scope.
class EnvScope {
 public:
  // Only the pointer is kept, so the name must outlive the scope; the callers pass literals.
  EnvScope(const char* name, const char* value) : name_(name) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // The variable is removed, not put back to an earlier value, so a setting from outside the test
  // run is gone afterwards.
  ~EnvScope() { unsetenv(name_); }

 private:
  const char* name_;
};

// A null value stands for an unset variable, which differs from an empty one.
struct EnvCase {
  const char* value;
  u32 expected;
};

TEST(VulkanSettings, RenderScaleFromEnvironmentAndRequest) {
  for (const EnvCase& c : std::vector<EnvCase>{{"3", 3}, {"1", 1}, {"4", 4}, {"5", 2}, {"0", 2}, {"abc", 2}, {nullptr, 2}}) {
    EnvScope scope("VELQUOR_GS_SCALE", c.value);
    EXPECT_EQ(resolveRenderScale(0), c.expected) << (c.value ? c.value : "unset");
  }
  // With the variable at 3, explicit requests must still win: 1 stays 1 and 7 is clamped to 4.
  EnvScope scope("VELQUOR_GS_SCALE", "3");
  EXPECT_EQ(resolveRenderScale(1), 1u);
  EXPECT_EQ(resolveRenderScale(7), 4u);
}

TEST(VulkanSettings, MsaaRequestFromEnvironmentAndRequest) {
  for (const EnvCase& c :
       std::vector<EnvCase>{{"1", 1}, {"2", 2}, {"4", 4}, {"3", 4}, {"0", 4}, {"-2", 4}, {"8", 4}, {"x", 4}, {nullptr, 4}}) {
    EnvScope scope("VELQUOR_GS_MSAA", c.value);
    EXPECT_EQ(resolveMsaaRequest(0), c.expected) << (c.value ? c.value : "unset");
  }
  // 3 is rounded down to 2, and everything from 4 upwards becomes 4.
  const u32 requests[][2] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {9, 4}, {0xFFFFFFFF, 4}};
  for (const auto& r : requests) EXPECT_EQ(resolveMsaaRequest(r[0]), r[1]) << r[0];
}

TEST(VulkanSettings, AnisotropyAndMipmapsFromEnvironment) {
  // Levels between powers of two round down, so 6 gives 4 and 12 gives 8. Text without a number
  // turns filtering down to 1, while unset and empty keep the default.
  for (const EnvCase& c : std::vector<EnvCase>{{nullptr, 16}, {"", 16}, {"0", 1}, {"off", 1}, {"OFF", 1}, {"oF", 1},
                                               {"1", 1}, {"abc", 1}, {"2", 2}, {"6", 4}, {"12", 8}, {"16", 16},
                                               {"64", 16}}) {
    EnvScope scope("VELQUOR_VK_ANISO", c.value);
    EXPECT_EQ(resolveAnisotropyRequest(), c.expected) << (c.value ? c.value : "unset");
  }
  struct MipCase {
    const char* value;
    bool enabled;
  };
  // Only the exact text "0" disables mipmaps; "00" and "false" do not.
  for (const MipCase& c : {MipCase{"0", false}, {"00", true}, {"false", true}, {"", true}, {nullptr, true}}) {
    EnvScope scope("VELQUOR_VK_MIPMAPS", c.value);
    EXPECT_EQ(mipmapsRequested(), c.enabled) << (c.value ? c.value : "unset");
  }
}

TEST(VulkanSettings, HorizontalScaleForWideDisplays) {
  struct Case {
    u32 scale;
    float aspect;
    u32 maxDimension, expected;
  };
  // At scale 4 and 16:9 the wanted value is 6, but a 4096 limit caps it at 4096 / 1024 = 4. An
  // aspect of exactly 1.3533334 still counts as 4:3. The cap also binds without widening: scale 8
  // under a 2048 limit gives 2.
  const Case cases[] = {{2, 1.3333334f, 16384, 2}, {2, 1.7777778f, 16384, 3}, {4, 1.7777778f, 16384, 6},
                        {4, 1.7777778f, 4096, 4},  {4, 1.7777778f, 0, 4},     {2, NAN, 8192, 2},
                        {1, 1.3533334f, 16384, 1}, {8, 1.0f, 2048, 2},        {1, 1.7777778f, 16384, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(computeHorizontalScale(c.scale, c.aspect, c.maxDimension), c.expected)
        << c.scale << " " << c.aspect << " " << c.maxDimension;
}

TEST(VulkanSettings, SampleCountsFromUsableFlags) {
  // Flags: bit 0 one sample, bit 1 2x, bit 2 4x. The software driver offers 1 and 4.
  const u32 cases[][3] = {{4, 5, 4}, {2, 5, 1}, {1, 5, 1}, {4, 3, 2}, {2, 3, 2}, {4, 1, 1}, {4, 7, 4}};
  for (const auto& c : cases) EXPECT_EQ(effectiveMsaaSamples(c[0], c[1]), c[2]) << c[0] << " " << c[1];
  EXPECT_EQ(maxSamplesFromFlags(5), 4u);
  EXPECT_EQ(maxSamplesFromFlags(3), 2u);
  EXPECT_EQ(maxSamplesFromFlags(1), 1u);
}

TEST(VulkanSettings, TextureKeyMixesEveryField) {
  // With the other fields zero their products vanish, and 1 shifted right by 31 adds nothing.
  EXPECT_EQ(mix64(1, 0, 0, 0, 0), 1u);
  const u64 base = mix64(0x1234, 0x5678, 64, 32, 7);
  EXPECT_NE(mix64(0x1235, 0x5678, 64, 32, 7), base);
  EXPECT_NE(mix64(0x1234, 0x5679, 64, 32, 7), base);
  EXPECT_NE(mix64(0x1234, 0x5678, 32, 64, 7), base);
  EXPECT_NE(mix64(0x1234, 0x5678, 64, 32, 8), base);
}

TEST(VulkanShaders, EmbeddedModulesAreSpirv10AndHashed) {
  for (u32 id = 0; id < u32(ShaderModuleId::Count); ++id) {
    const auto words = embeddedShader(ShaderModuleId(id));
    // A SPIR-V header takes five words, so a real module has to be longer.
    ASSERT_GT(words.size(), 5u) << id;
    EXPECT_EQ(words[0], 0x07230203u) << id;  // magic
    EXPECT_EQ(words[1], 0x00010000u) << id;  // version 1.0
  }
  // An empty list leaves the hash at its starting value.
  EXPECT_EQ(hashShaderWords({}), 0x243F6A88u);
  std::vector<u32> module(embeddedShader(ShaderModuleId::GsPixel).begin(), embeddedShader(ShaderModuleId::GsPixel).end());
  // The span views the vector's storage, so the bit flipped below is seen without building the
  // list again.
  const std::span<const u32> one[] = {module};
  const u32 before = hashShaderWords(one);
  module.back() ^= 1;
  EXPECT_NE(hashShaderWords(one), before);
  EXPECT_EQ(shaderSetHash(), shaderSetHash());
}

}  // namespace
