// settings.ini from the menu: a scripted session against a file written by
// hand, the renderer's keys under the software renderer, clamps, and the
// window size text.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_test_support.h"

namespace menu {
namespace {

class SettingsPersist : public testing::MenuFixture {
 protected:
  std::string fileText() const {
    auto bytes = platform::readFile(settingsPath);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
  }
  void writeFile(const std::string& text) { ASSERT_TRUE(platform::atomicWriteFile(settingsPath, text.data(), text.size())); }
};

TEST_F(SettingsPersist, AScriptedSessionWritesTheExpectedFile) {
  // The renderer's keys come from the old file, which keeps its order and its
  // unknown key; the keys it lacked follow its own.
  writeFile("[display]\ngs_scale=3\nmsaa=2\naniso=8\ntexture_pack=packs/hd\nunknown_key=1\n");
  window.w = 1280;
  window.h = 720;
  MenuContext c = ctx();
  const std::pair<int, int> steps[] = {
      {kItemAspect, 1},        {kItemAspect, 1},          {kItemHudAspect, 1},    {kItemDisplayFilter, -1},
      {kItemFrameInterp, 1},   {kItemFpsCap, 1},          {kItemVsync, 1},        {kItemVolume, -1},
      {kItemMuteUnfocused, 1}, {kItemPauseUnfocused, 1},  {kItemFastForwardSpeed, 1}, {kItemSharpness, 1},
      {kItemDither, 1},        {kItemGamma, 1},           {kItemPostFx, 1},       {kItemControlPreset, 1},
      {kItemRumble, 1},        {kItemDeadzone, 1},        {kItemMouseCamera, 1},  {kItemMouseSensitivity, 1},
      {kItemMouseInvertY, 1},  {kItemMipmaps, 1},         {kItemSaveSlot, 1},
  };
  for (auto [item, dir] : steps) adjustSetting(c, item, dir);
  pad::setBindingFromText(5, "Space");
  ASSERT_TRUE(persistSettings(c));
  auto golden = platform::readFile(VELQUOR_TEST_SOURCE_DIR "/ui/menu/testdata/menu_session.ini");
  ASSERT_TRUE(golden);
  EXPECT_EQ(fileText(), std::string(golden->begin(), golden->end()));
}

TEST_F(SettingsPersist, TheSoftwareRendererKeepsTheFilesRendererKeys) {
  app::PersistentSettings stored;
  MenuContext c = ctx();
  app::PersistentSettings out = collectHostSettings(c, stored);
  EXPECT_EQ(std::tie(out.gs_scale, out.msaa, out.aniso, out.texture_pack), std::tie(stored.gs_scale, stored.msaa, stored.aniso, stored.texture_pack));
  stored.gs_scale = 1;
  stored.texture_pack = "old";
  out = collectHostSettings(c, stored);
  EXPECT_EQ(out.gs_scale, 1);
  EXPECT_EQ(out.texture_pack, "old");
  quality = &fakeQuality;
  fakeQuality.scale = 4;
  fakeQuality.samples = 2;
  fakeQuality.aniso = 8;
  MenuContext vk = ctx();
  out = collectHostSettings(vk, stored);
  EXPECT_EQ(std::tie(out.gs_scale, out.msaa, out.aniso), std::make_tuple(4, 2, 8));
  EXPECT_EQ(out.texture_pack, "old") << "an empty pack folder keeps the file's";
  fakeQuality.pack = "new";
  EXPECT_EQ(collectHostSettings(vk, stored).texture_pack, "new");
}

TEST_F(SettingsPersist, ValuesAreClampedAndTheWindowSizeTakenOnlyWhenPlausible) {
  settings.present.gamma = 1.5f;
  settings.present.sharpness = 150;
  settings.windowSizeText = "1024x768";
  const struct {
    int w, h;
    bool borderless;
    const char* text;
  } cases[] = {{1280, 720, false, "1280x720"}, {600, 400, false, "1024x768"}, {1920, 1080, true, "1024x768"}};
  for (const auto& k : cases) {
    settings.windowSizeText = "1024x768";
    settings.borderless = k.borderless;
    window.w = k.w;
    window.h = k.h;
    MenuContext c = ctx();
    const app::PersistentSettings out = collectHostSettings(c, {});
    EXPECT_EQ(out.window_size, k.text) << k.w << "x" << k.h;
    EXPECT_EQ(out.fullscreen, k.borderless);
    EXPECT_FLOAT_EQ(out.gamma, 1.3f);
    EXPECT_EQ(out.sharpness, 100);
  }
}

}  // namespace
}  // namespace menu
