// settings.ini from the menu: a scripted session against a file written by
// hand, the renderer's keys under the software renderer, clamps, the window
// size text, and what an unrelated change leaves of the player's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unistd.h>

#include "input/pad_settings.h"
#include "platform/files.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_test_support.h"

namespace menu {
namespace {

class SettingsPersist : public testing::MenuFixture {
 protected:
  // A file that cannot be read gives a marker text, so a failed comparison shows that instead of
  // an empty string.
  std::string fileText() const {
    auto bytes = platform::readFile(settingsPath);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
  }
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the test
  // that called it goes on.
  void writeFile(const std::string& text) { ASSERT_TRUE(platform::atomicWriteFile(settingsPath, text.data(), text.size())); }
};

// Runs without a renderer, so the scale, samples, filtering and pack in the result can come only
// from the file written here.
TEST_F(SettingsPersist, AScriptedSessionWritesTheExpectedFile) {
  // The renderer's keys come from the old file, which keeps its order and its
  // unknown key; the keys it lacked follow its own.
  writeFile("[display]\ngs_scale=3\nmsaa=2\naniso=8\ntexture_pack=packs/hd\nunknown_key=1\n");
  window.w = 1280;
  window.h = 720;
  MenuContext c = ctx();
  // The steps build on each other and start from the fixture's defaults. The save slot is stepped
  // as well, although it is not one of the collected settings.
  const std::pair<int, int> steps[] = {
      {kItemAspect, 1},        {kItemAspect, 1},          {kItemHudAspect, 1},    {kItemDisplayFilter, -1},
      {kItemFrameInterp, 1},   {kItemFpsCap, 1},          {kItemVsync, 1},        {kItemVolume, -1},
      {kItemMuteUnfocused, 1}, {kItemPauseUnfocused, 1},  {kItemFastForwardSpeed, 1}, {kItemSharpness, 1},
      {kItemDither, 1},        {kItemGamma, 1},           {kItemPostFx, 1},       {kItemControlPreset, 1},
      {kItemRumble, 1},        {kItemDeadzone, 1},        {kItemMouseCamera, 1},  {kItemMouseSensitivity, 1},
      {kItemMouseInvertY, 1},  {kItemMipmaps, 1},         {kItemSaveSlot, 1},
  };
  for (auto [item, dir] : steps) adjustSetting(c, item, dir);
  // This binding goes straight to the pad module and not through a menu step, so the explicit save
  // below is what brings it into the file.
  pad::setBindingFromText(5, "Space");
  ASSERT_TRUE(persistSettings(c));
  auto golden = platform::readFile(VELQUOR_TEST_SOURCE_DIR "/ui/menu/testdata/menu_session.ini");
  // Stops the test before the empty optional would be dereferenced.
  ASSERT_TRUE(golden);
  // Compares the whole text, so key order, number format and the unknown key count too. A new or
  // renamed key means updating the expected file.
  EXPECT_EQ(fileText(), std::string(golden->begin(), golden->end()));
}

// Three rounds: defaults passed through, values from the file passed through, then a renderer
// whose own values win. The texture pack differs from the others, as it wins only when it is not
// empty.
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
  // The first context was made while quality was null, so the renderer needs a new one.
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
  // The first size is plausible and is taken. The second is below 640x480. The third would be
  // within the limits, but the window is borderless, so the old text stays.
  const struct {
    int w, h;
    bool borderless;
    const char* text;
  } cases[] = {{1280, 720, false, "1280x720"}, {600, 400, false, "1024x768"}, {1920, 1080, true, "1024x768"}};
  for (const auto& k : cases) {
    // Needed in each round, because collectHostSettings writes into the shared settings: the first
    // case leaves "1280x720" there.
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

// Finds whole lines only, so "cross=Space" is not found inside "cross=Space,NewName". The newline
// put in front lets the first line match; a last line must end in a newline to be found.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The player turns the volume down; the bindings and values they did not
// touch keep their lines, whatever this version makes of them.
TEST_F(SettingsPersist, AnUnrelatedChangeKeepsTheLinesTheRunLeftAlone) {
  const struct {
    const char* name;
    const char* file;
    // Stands for what the player does to the bindings between the start of the run and the save.
    std::function<void()> duringRun;
    // Lines that must be in the saved file, and lines that must not be. A line can be in the
    // second list because its value changed, as with "volume=100", or because it would repeat a
    // kept line in another form.
    std::vector<std::string> kept, gone;
  } cases[] = {
      {"an input name this version does not know", "[controls]\ncross=Space,NewName\n", [] {},
       {"cross=Space,NewName"}, {"cross=Space"}},
      {"a button this version does not know", "[controls]\nnew_button=Space\nup=W\n", [] {},
       {"new_button=Space", "up=W"}, {}},
      {"a button under another of its names", "[controls]\nX = Space,NewName\n", [] {},
       {"X = Space,NewName"}, {"cross=Space", "x=Space,NewName"}},
      {"a binding this run changed", "[controls]\ncross=Space,NewName\nup=W\n", [] { pad::setBindingFromText(5, "Enter"); },
       {"cross=Enter", "up=W"}, {"cross=Space,NewName"}},
      {"a binding this run reset", "[controls]\ncross=Space,NewName\nup=W\n", [] { pad::resetBindingSlot(5); },
       {"up=W"}, {"cross=Space,NewName", "cross=Space"}},
      {"a value this version refuses", "[display]\naspect=32:9\n", [] {}, {"aspect=32:9"}, {"aspect=4:3"}},
      {"an unknown key", "[audio]\nvolume=100\nequalizer=warm\n", [] {}, {"equalizer=warm"}, {"volume=100"}},
  };
  for (const auto& c : cases) {
    resetState();
    writeFile(c.file);
    // Loads the file's bindings into the live ones, as at a start. Without it the live slots would
    // not match the file's, and a save would treat the file's lines as bindings reset during the
    // run.
    pad::applyPadStartSettings();
    c.duringRun();
    MenuContext m = ctx();
    // The unrelated change: one step down takes the volume from 100 to 95 and causes the save.
    adjustSetting(m, kItemVolume, -1);
    EXPECT_NE(noticeText().find("(Saved)"), std::string::npos) << c.name;
    const std::string text = fileText();
    EXPECT_TRUE(hasLine(text, "volume=95")) << c.name << "\n" << text;
    for (const std::string& line : c.kept) EXPECT_TRUE(hasLine(text, line)) << c.name << ": " << line << "\n" << text;
    for (const std::string& line : c.gone) EXPECT_FALSE(hasLine(text, line)) << c.name << ": " << line << "\n" << text;
  }
}

// Opening a link that points to itself fails, but not as a missing file does, so persistSettings
// must return before it writes anything from the defaults.
TEST_F(SettingsPersist, AFileThatCannotBeReadIsLeftAloneAndTheSaveReportedFailed) {
  ASSERT_EQ(::symlink(settingsPath.c_str(), settingsPath.c_str()), 0);  // a loop: there, but never readable
  MenuContext c = ctx();
  EXPECT_FALSE(persistSettings(c));
  adjustSetting(c, kItemVolume, -1);
  // The step still takes effect and is announced; only the suffix is missing.
  EXPECT_FALSE(noticeText().empty());
  EXPECT_EQ(noticeText().find("(Saved)"), std::string::npos) << noticeText();
  // readlink adds no end marker, so the array is zeroed and one byte is held back to keep the text
  // terminated.
  char link[4096] = {};
  // readlink succeeds only on a link, so this would fail if a save had put a regular file in its
  // place.
  EXPECT_GT(::readlink(settingsPath.c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(link, settingsPath) << "the link stays";
  ::unlink(settingsPath.c_str());
}

}  // namespace
}  // namespace menu
