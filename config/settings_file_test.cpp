/*
 * Checks the settings code through its public functions: rendering, parsing, merging, exporting to
 * the environment and saving to disk. The tests run on a fixture with a temporary folder and use
 * the real file system and process environment. Expected records are usually built from the
 * defaults with a few fields changed and then compared whole, so a stray change in another field
 * fails too. Larger groups are tables of cases run by one loop, with the case's text or name in
 * the failure message.
 */
#include "config/settings_file.h"

#include "config/test_env.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <tuple>
#include <unistd.h>

namespace app {
namespace {

using app::testing::envValue;
using app::testing::snapshotEnvironment;
using app::testing::TempFolder;

// The marker text lets a comparison fail with a readable message when the file cannot be read.
std::string readText(const std::string& path) {
  auto bytes = platform::readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// A failed ASSERT_TRUE returns only from this helper; the calling test is marked as failed but
// runs on.
void writeText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(platform::atomicWriteFile(path, text.data(), text.size()));
}

// Starts from a default record, so a refused or absent key shows up as its default.
PersistentSettings parsed(const std::string& text) {
  PersistentSettings s;
  parseSettingsText(text, s);
  return s;
}

// Keeps only the variables with the program's prefix, so the rest of the environment does not
// affect counts and comparisons.
std::map<std::string, std::string> configEnvironment() {
  std::map<std::string, std::string> vars;
  for (const auto& [name, value] : snapshotEnvironment())
    if (name.rfind("VELQUOR_", 0) == 0) vars[name] = value;
  return vars;
}

class SettingsFile : public app::testing::EnvTest {
 protected:
  // googletest builds a new fixture object for each test, so files left by one test are not seen
  // by the next.
  TempFolder dir;
  std::string path() const { return dir.path + "/settings.ini"; }
};

// The exact bytes expected for a default record. window_size and texture_pack are absent because
// they are empty by default, and there is no [controls] because the record has no bindings. A new
// key or a changed default has to be entered here as well.
const char* const kDefaultFile =
    "# velquor-halvren persistent settings (CLI flags override these values)\n"
    "[display]\n"
    "aspect=4:3\nhud_aspect=4:3\ngs_scale=2\nmsaa=4\nmipmaps=1\naniso=16\nfilter=sharp\nframe_interp=off\n"
    "sharpness=28\ndither=1\ngamma=1.00\npost_fx=off\npause_unfocused=0\nfast_forward_speed=2\nfps=60\n"
    "vsync=1\nvsync_hz=60\nfullscreen=0\n"
    "\n[audio]\nvolume=100\nmuted=0\nmute_unfocused=0\n"
    "\n[input]\ncontrol_preset=classic\nrumble=1\nmouse_camera=0\nmouse_sensitivity=1.00\nmouse_invert_y=0\n"
    "deadzone=0.12\n";

TEST_F(SettingsFile, WriterLayoutOfDefaults) {
  EXPECT_EQ(renderSettingsText(PersistentSettings{}), kDefaultFile);
}

// Every field differs from its default, so a key that the writer or the reader forgets shows up as
// a mismatch. A new field should get a non-default value here too. The floats need at most two
// decimals, which is all the writer keeps.
PersistentSettings customSettings() {
  PersistentSettings s;
  s.aspect = "21:9";
  s.hud_aspect = "stretch";
  s.gs_scale = 3;
  s.msaa = 2;
  s.mipmaps = false;
  s.aniso = 8;
  s.filter = "nearest";
  s.fps = 144;
  s.vsync = false;
  s.vsync_hz = 50;
  s.fullscreen = true;
  s.window_size = "3440x1440";
  // Holds '#' and ';' to show that they start a comment only at the beginning of a line.
  s.texture_pack = "/packs/hd # textures; v2";
  s.frame_interp = "auto";
  s.sharpness = 0;
  s.dither = false;
  s.gamma = 1.25f;
  s.post_fx = "vibrant";
  s.pause_unfocused = true;
  s.fast_forward_speed = 3;
  s.volume = 55;
  s.muted = true;
  s.mute_unfocused = true;
  s.rumble = false;
  s.mouse_camera = true;
  s.mouse_sensitivity = 2.5f;
  s.mouse_invert_y = true;
  s.deadzone = 0.2f;
  s.control_preset = "kbm";
  s.controls = {{"cross", "Space,MouseLeft"}, {"l1", "WheelUp"}, {"up", "W"}};
  return s;
}

TEST_F(SettingsFile, RoundTripGivesTheSameRecordAndEnvironment) {
  const PersistentSettings original = customSettings();
  ASSERT_TRUE(writeSettingsFile(path(), original));
  const std::string text = readText(path());
  EXPECT_EQ(text.rfind("# velquor-halvren persistent settings (CLI flags override these values)\n[display]\n", 0), 0u);
  // The text spans the seam between two sections, so it also pins the two optional keys to the end
  // of [display].
  EXPECT_NE(text.find("\nwindow_size=3440x1440\ntexture_pack=/packs/hd # textures; v2\n\n[audio]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\n[controls]\ncross=Space,MouseLeft\nl1=WheelUp\nup=W\n"), std::string::npos) << text;

  PersistentSettings back;
  ASSERT_TRUE(parseSettingsFile(path(), back));
  // Compares the whole record, floats and bindings included.
  EXPECT_EQ(back, original);

  ASSERT_TRUE(loadSettingsIntoEnvironment(path()));
  const auto first = configEnvironment();
  EXPECT_EQ(first.at("VELQUOR_GAMMA"), "1.25");
  EXPECT_EQ(first.at("VELQUOR_WINDOW_SIZE"), "3440x1440");
  EXPECT_EQ(first.at("VELQUOR_MAX_FPS"), "144");
  EXPECT_EQ(first.at("VELQUOR_MUTE"), "1");
  EXPECT_EQ(first.at("VELQUOR_CONTROL_PRESET"), "kbm");
  EXPECT_EQ(first.size(), 29u);  // every key of the file; [controls] is not exported

  // Saving what was read and loading it again changes nothing.
  ASSERT_TRUE(writeSettingsFile(path(), back));
  // Without this the variables set by the first load would win over the file, and the second load
  // could not show a difference.
  clearConfigVariables();
  ASSERT_TRUE(loadSettingsIntoEnvironment(path()));
  EXPECT_EQ(configEnvironment(), first);
}

TEST_F(SettingsFile, SectionsInAnyCaseAndSpacingCommentsAndMalformedLines) {
  const PersistentSettings s = parsed(
      "volume=10\n"                 // before any section: still a known key
      "  [ Audio ]  trailing\n"
      "   VOLUME = 40  \r\n"
      "# volume=1\n"
      "; volume=2\n"
      "sharpness=50 ; sharp\n"      // comments are whole lines only: not a number
      "no equals sign\n"
      "=5\n"
      "gamma=\n"
      "[whatever]\n"
      "Mute_Unfocused = YES\n"
      "[ CONTROLS ]\n"
      "Cross = Space, MouseLeft \n"
      "volume=90\n"                 // a table key under [controls] is a binding
      "cross=Enter\n"
      "[display\n"                  // no closing bracket: section unchanged
      "fps=30\n");
  // volume goes from 10 to 40, and the later 90 is a binding because it stands under [controls].
  // "50 ; sharp" is refused, so sharpness keeps its default. The broken "[display" header leaves
  // [controls] in force, which makes fps=30 a binding as well.
  PersistentSettings expected;
  expected.volume = 40;
  expected.mute_unfocused = true;
  expected.controls = {{"cross", "Enter"}, {"volume", "90"}, {"fps", "30"}};
  EXPECT_EQ(s, expected);
}

TEST_F(SettingsFile, AcceptedValuesPerKey) {
  const struct {
    const char* text;
    // Edits a default record into the expected one. An empty body means that the outcome equals
    // the defaults, either because the value was refused or because the last line gives the
    // default again.
    std::function<void(PersistentSettings&)> expect;
  } cases[] = {
      {"volume=150", [](PersistentSettings&) {}},
      {"volume=+50", [](PersistentSettings& s) { s.volume = 50; }},
      {"volume=50\nvolume=abc", [](PersistentSettings& s) { s.volume = 50; }},
      {"gamma=2", [](PersistentSettings& s) { s.gamma = 1.3f; }},
      {"gamma=nan", [](PersistentSettings&) {}},
      {"deadzone=-1", [](PersistentSettings& s) { s.deadzone = 0.0f; }},
      {"mouse_sensitivity=9", [](PersistentSettings& s) { s.mouse_sensitivity = 5.0f; }},
      {"msaa=3", [](PersistentSettings&) {}},
      {"msaa=1", [](PersistentSettings& s) { s.msaa = 1; }},
      {"aniso=12", [](PersistentSettings&) {}},
      {"aniso=8", [](PersistentSettings& s) { s.aniso = 8; }},
      {"gs_scale=5", [](PersistentSettings&) {}},
      {"fps=5", [](PersistentSettings&) {}},
      {"fps=0", [](PersistentSettings& s) { s.fps = 0; }},
      {"fps=1000", [](PersistentSettings& s) { s.fps = 1000; }},
      {"vsync_hz=121", [](PersistentSettings&) {}},
      {"fast_forward_speed=3", [](PersistentSettings& s) { s.fast_forward_speed = 3; }},
      {"aspect=16:9", [](PersistentSettings& s) { s.aspect = "16:9"; }},
      {"aspect=AUTO", [](PersistentSettings& s) { s.aspect = "auto"; }},
      {"aspect=16x9", [](PersistentSettings&) {}},
      {"hud_aspect=Stretch", [](PersistentSettings& s) { s.hud_aspect = "stretch"; }},
      {"filter=Bilinear", [](PersistentSettings& s) { s.filter = "bilinear"; }},
      {"filter=linear", [](PersistentSettings&) {}},
      {"frame_interp=TRUE", [](PersistentSettings& s) { s.frame_interp = "60"; }},
      {"frame_interp=60\nframe_interp=false", [](PersistentSettings&) {}},
      {"frame_interp=Auto", [](PersistentSettings& s) { s.frame_interp = "auto"; }},
      {"post_fx=CRT", [](PersistentSettings& s) { s.post_fx = "crt"; }},
      {"control_preset=KBM", [](PersistentSettings& s) { s.control_preset = "kbm"; }},
      {"mipmaps=maybe", [](PersistentSettings&) {}},
      {"mipmaps=off", [](PersistentSettings& s) { s.mipmaps = false; }},
      {"fullscreen=on", [](PersistentSettings& s) { s.fullscreen = true; }},
      {"window_size=1920X1080", [](PersistentSettings& s) { s.window_size = "1920x1080"; }},
      {"window_size= 1280 : 720 ", [](PersistentSettings& s) { s.window_size = "1280x720"; }},
      {"window_size=abc", [](PersistentSettings&) {}},
      {"texture_pack=C:/a=b", [](PersistentSettings& s) { s.texture_pack = "C:/a=b"; }},
  };
  // Integers out of range are refused, while floats are pulled to the nearest bound: volume=150
  // leaves 100, but gamma=2 gives 1.3.
  for (const auto& c : cases) {
    PersistentSettings expected;
    c.expect(expected);
    EXPECT_EQ(parsed(c.text), expected) << c.text;
  }
}

TEST_F(SettingsFile, ByteOrderMarkMakesTheFirstLineUnrecognisable) {
  // The three mark bytes become part of the first line. "volume" is then an unknown key, so volume
  // keeps its default of 100, while the second line is read as usual.
  PersistentSettings expected;
  expected.sharpness = 10;
  EXPECT_EQ(parsed("\xEF\xBB\xBFvolume=40\nsharpness=10\n"), expected);
  // With the mark in front, the header line no longer begins with '[' and has no '=', so it is
  // skipped. sharpness is still read, since table keys do not depend on their section.
  expected.controls = {{"cross", "Enter"}};  // a lost [display] header changes nothing else
  EXPECT_EQ(parsed("\xEF\xBB\xBF[display]\nsharpness=10\n[controls]\ncross=Enter\n"), expected);
}

TEST_F(SettingsFile, EnvironmentWinsOverTheFileAndEmptyCountsAsUnset) {
  writeText(path(), "[audio]\nvolume=80\nmuted=1\n[display]\ngamma=1.2\n");
  ::setenv("VELQUOR_VOLUME", "30", 1);
  ::setenv("VELQUOR_MUTE", "", 1);
  // The file's volume of 80 loses to the variable's 30. The empty mute variable is filled from the
  // file, and gamma arrives in the writer's two-decimal form.
  ASSERT_TRUE(loadSettingsIntoEnvironment(path()));
  EXPECT_EQ(envValue("VELQUOR_VOLUME"), "30");
  EXPECT_EQ(envValue("VELQUOR_MUTE"), "1");
  EXPECT_EQ(envValue("VELQUOR_GAMMA"), "1.20");
}

TEST_F(SettingsFile, EmptyFileExportsDefaultsAndMissingFileNothing) {
  EXPECT_FALSE(loadSettingsIntoEnvironment(dir.path + "/absent.ini"));
  EXPECT_TRUE(configEnvironment().empty());
  // Starts from non-default values, so a failed read that reset or changed the record would be
  // noticed.
  PersistentSettings untouched = customSettings();
  EXPECT_FALSE(parseSettingsFile(dir.path + "/absent.ini", untouched));
  EXPECT_FALSE(parseSettingsFile(dir.path, untouched));  // a folder is not a settings file
  EXPECT_EQ(untouched, customSettings());

  writeText(path(), "");
  // An empty file can be read, so loading succeeds and exports the defaults, unlike the absent
  // file above.
  ASSERT_TRUE(loadSettingsIntoEnvironment(path()));
  const auto env = configEnvironment();
  // The 29 table keys less window_size and texture_pack, which render to nothing when empty.
  EXPECT_EQ(env.size(), 27u);
  EXPECT_EQ(env.count("VELQUOR_WINDOW_SIZE"), 0u);
  EXPECT_EQ(env.count("VELQUOR_TEXTURE_PACK"), 0u);
  EXPECT_EQ(env.at("VELQUOR_GAMMA"), "1.00");
  EXPECT_EQ(env.at("VELQUOR_DEADZONE"), "0.12");
  EXPECT_EQ(env.at("VELQUOR_MOUSE_SENSITIVITY"), "1.00");
  EXPECT_EQ(env.at("VELQUOR_MAX_FPS"), "60");
  EXPECT_EQ(env.at("VELQUOR_VK_MIPMAPS"), "1");
  EXPECT_EQ(env.at("VELQUOR_FRAME_INTERP"), "off");
}

TEST_F(SettingsFile, WriterCorrectsFieldsAndOmitsWhatCannotBeReadBack) {
  PersistentSettings s;
  s.window_size = "abc";
  // Refused by the reader's rule and written as the fallback 60, whereas gs_scale, sharpness,
  // volume and vsync_hz are clamped to their nearest bound.
  s.fps = 5;
  s.gs_scale = 9;
  s.msaa = 3;
  s.aniso = 0;
  s.sharpness = -4;
  s.volume = 400;
  s.vsync_hz = 10;
  s.fast_forward_speed = 7;
  s.frame_interp = " AUTO ";
  s.post_fx = "bloom";
  // The renderer compares this field exactly, so upper case set from code falls back to classic.
  // frame_interp, by contrast, is trimmed and lower-cased when rendered.
  s.control_preset = "KBM";
  s.gamma = NAN;
  // Infinity takes the fallback 1.00 and not the upper bound 5.00, because the check for finite
  // values comes before the clamp.
  s.mouse_sensitivity = INFINITY;
  s.deadzone = 0.99f;
  s.texture_pack = "/pack\n[controls]\nup=Q";  // a line break would inject lines
  // Three bindings that must not be written: an empty key, an empty value and a value with a line
  // break. Only "right" remains.
  s.controls = {{"", "Q"}, {"down", ""}, {"left", "A\nvolume=1"}, {"right", "D"}};
  const std::string text = renderSettingsText(s);
  // Each needle begins and ends with a line break, so it matches whole lines and not the tail of a
  // longer key or value.
  for (const char* line : {"\nfps=60\n", "\ngs_scale=4\n", "\nmsaa=4\n", "\naniso=16\n", "\nsharpness=0\n",
                           "\nvolume=100\n", "\nvsync_hz=30\n", "\nfast_forward_speed=2\n", "\nframe_interp=auto\n",
                           "\npost_fx=off\n", "\ncontrol_preset=classic\n", "\ngamma=1.00\n",
                           "\nmouse_sensitivity=1.00\n", "\ndeadzone=0.50\n", "\n[controls]\nright=D\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_EQ(text.find("window_size"), std::string::npos);
  // The line break makes appendLine drop the whole entry, so neither the key nor the "up=Q" hidden
  // in its value reaches the text.
  EXPECT_EQ(text.find("texture_pack"), std::string::npos);
  EXPECT_EQ(text.find("left="), std::string::npos);
  EXPECT_EQ(text.find("down="), std::string::npos);
  EXPECT_EQ(text.find("\n=Q"), std::string::npos);
  EXPECT_EQ(text.find("up=Q"), std::string::npos);
}

TEST_F(SettingsFile, WriterCreatesMissingFolders) {
  const std::string nested = dir.path + "/a/b/settings.ini";
  // Neither "a" nor "b" exists yet, so writeSettingsFile has to create both before it can write.
  ASSERT_TRUE(writeSettingsFile(nested, customSettings()));
  PersistentSettings back;
  ASSERT_TRUE(parseSettingsFile(nested, back));
  EXPECT_EQ(back, customSettings());
}

TEST_F(SettingsFile, FolderInTheWayFailsBeforeWriting) {
  // A plain file stands where a folder is needed, so creating the folder fails and the save ends
  // before anything is written.
  writeText(dir.path + "/blocker", "x");
  EXPECT_FALSE(writeSettingsFile(dir.path + "/blocker/settings.ini", customSettings()));
  EXPECT_EQ(readText(dir.path + "/blocker"), "x");
}

TEST_F(SettingsFile, FailedRenameOntoAFolderLeavesItAndNoTemporary) {
  ASSERT_TRUE(platform::createDirectories(path()));
  writeText(path() + "/keep", "old");
  // Reading the folder as a file gives nothing, yet stat finds something at the path, so the save
  // is refused and the content stays.
  EXPECT_FALSE(writeSettingsFile(path(), customSettings()));
  EXPECT_EQ(readText(path() + "/keep"), "old");
  const auto entries = platform::listDirectory(dir.path);
  // A single entry shows that no temporary file was left next to the target.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "settings.ini");
}

// An immutable target refuses rename(2) even for root, so the failure is the
// real one at the final step, with the old file in place.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path) : path_(path) { ok_ = setFlag(true); }
  // The flag must be cleared before the temporary folder is cleaned up, since an immutable file
  // cannot be deleted. It is cleared only if this object managed to set it.
  ~ImmutableFile() {
    if (ok_) setFlag(false);
  }
  // False where the file system or the process's rights do not allow the flag, and the test is
  // then skipped.
  bool ok() const { return ok_; }

 private:
  // Reads the current flags, changes one bit and writes them back, so the file's other attributes
  // survive. The result is true only if both ioctl calls succeed.
  bool setFlag(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  std::string path_;
  bool ok_ = false;
};

TEST_F(SettingsFile, FailedRenameKeepsTheOldFileWhole) {
  ASSERT_TRUE(writeSettingsFile(path(), PersistentSettings{}));
  // A local of the test body, so it is destroyed, and the file unlocked, before the fixture's
  // folder goes away.
  ImmutableFile lock(path());
  if (!lock.ok()) GTEST_SKIP() << "cannot mark files immutable here";
  // Reading and merging still work on an immutable file, so the save gets as far as replacing it
  // and fails there.
  EXPECT_FALSE(writeSettingsFile(path(), customSettings()));
  EXPECT_EQ(readText(path()), kDefaultFile);
  EXPECT_EQ(platform::listDirectory(dir.path).size(), 1u) << "the temporary must be removed";
}

TEST_F(SettingsFile, PathComesFromTheOverrideOrThePerUserFolder) {
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(settingsFilePath(), "/x/cfg/velquor-halvren/settings.ini");
  ::setenv("VELQUOR_SETTINGS_PATH", "", 1);
  // An empty override counts as unset, so the per-user folder is used again.
  EXPECT_EQ(settingsFilePath(), "/x/cfg/velquor-halvren/settings.ini");
  ::setenv("VELQUOR_SETTINGS_PATH", "rel/my.ini", 1);
  // The override is returned as given; a relative path is not resolved.
  EXPECT_EQ(settingsFilePath(), "rel/my.ini");
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// A start-up as main does it: the file, then the command line's variables.
class SettingsOverride : public SettingsFile {
 protected:
  // The order matters: loading fills the variables from the file, and the command-line pairs then
  // overwrite them. The file is parsed again at the end, so the returned record holds what is
  // stored, without the flags.
  PersistentSettings startWith(const std::string& file, std::initializer_list<std::pair<const char*, const char*>> cli) {
    writeText(path(), file);
    loadSettingsIntoEnvironment(path());
    for (const auto& [name, value] : cli) ::setenv(name, value, 1);
    PersistentSettings stored;
    parseSettingsFile(path(), stored);
    return stored;
  }
};

TEST_F(SettingsOverride, AOneOffFlagKeepsTheSavedValueUnlessTheRunChangedIt) {
  // The fps flag is written as "030" on purpose: it must count as 30 when compared with the live
  // value.
  const PersistentSettings stored =
      startWith("[display]\naspect=4:3\nfps=60\nfilter=sharp\nsharpness=40\n[audio]\nvolume=70\n",
                {{"VELQUOR_ASPECT", "21:9"}, {"VELQUOR_MAX_FPS", "030"}, {"VELQUOR_DISPLAY_FILTER", "nearest"},
                 {"VELQUOR_VOLUME", "20"}});
  PersistentSettings live = stored;  // what the running program shows
  live.aspect = "21:9";             // as the flag set it
  live.filter = "nearest";          // as the flag set it
  live.fps = 45;                    // the flag's 30, then changed in the menu
  live.volume = 70;                 // the flag's 20, then turned back up
  live.sharpness = 55;              // no flag, changed in the menu
  const PersistentSettings out = keepOverriddenValues(live, stored);
  EXPECT_EQ(out.aspect, "4:3");
  EXPECT_EQ(out.filter, "sharp");
  // The start value was 30 and the live one is 45, so the run changed it and the live value is
  // saved.
  EXPECT_EQ(out.fps, 45);
  // The live 70 differs from the flag's 20, so it counts as changed and is kept, although it
  // happens to equal the file's value.
  EXPECT_EQ(out.volume, 70);
  EXPECT_EQ(out.sharpness, 55);
  PersistentSettings rest = out;
  // Puts the five fields checked above back to their stored values, so that one comparison covers
  // all the others.
  std::tie(rest.aspect, rest.filter, rest.fps, rest.volume, rest.sharpness) =
      std::tie(stored.aspect, stored.filter, stored.fps, stored.volume, stored.sharpness);
  EXPECT_EQ(rest, stored) << "nothing else moved";
}

TEST_F(SettingsOverride, AnOverriddenOptionalKeyKeepsTheFilesAbsence) {
  const PersistentSettings stored = startWith("[display]\nfps=60\n", {{"VELQUOR_WINDOW_SIZE", "1920x1080"},
                                                                      {"VELQUOR_TEXTURE_PACK", "/tmp/pack"}});
  PersistentSettings live = stored;
  live.window_size = "1920x1080";
  live.texture_pack = "/tmp/pack";
  const PersistentSettings out = keepOverriddenValues(live, stored);
  // The stored record renders nothing for these keys, so their readers receive empty text and
  // clear the fields. Otherwise the one-off values would be saved.
  EXPECT_EQ(out.window_size, "");
  EXPECT_EQ(out.texture_pack, "");
}

TEST_F(SettingsFile, ARewriteKeepsCommentsUnknownLinesAndTheFilesOrder) {
  const std::string previous =
      "# my settings\n"
      "[audio]\n"
      "; louder at night\n"
      "volume=10\n"
      "future_key=on\n"
      "\n"
      "[display]\n"
      "fps=30\n"
      "fps=31\n"            // a later duplicate: the reader takes it, the writer folds it
      "not a line at all\n"
      "[plugins]\n"
      "shader=crt.glsl\n"
      "[controls]\n"
      "# my pad\n"
      "cross=Space\n"
      "square=Q\n";
  // Built from the defaults and not from the old text, so "square" is missing from the bindings
  // and its line has to go.
  PersistentSettings s;
  s.volume = 80;
  s.fps = 144;
  s.controls = {{"cross", "Enter"}, {"up", "W"}};
  const std::string text = mergeSettingsText(previous, s);
  // The old text lacks the standard first line, so that is put on top. The missing audio keys go
  // before the blank line that ends [audio], fps takes the place of its first line, and the absent
  // [input] section comes last after a blank line.
  const std::string expected =
      "# velquor-halvren persistent settings (CLI flags override these values)\n"
      "# my settings\n"
      "[audio]\n"
      "; louder at night\n"
      "volume=80\n"
      "future_key=on\n"
      "muted=0\nmute_unfocused=0\n"
      "\n"
      "[display]\n"
      "fps=144\n"
      "not a line at all\n"
      "aspect=4:3\nhud_aspect=4:3\ngs_scale=2\nmsaa=4\nmipmaps=1\naniso=16\nfilter=sharp\nframe_interp=off\n"
      "sharpness=28\ndither=1\ngamma=1.00\npost_fx=off\npause_unfocused=0\nfast_forward_speed=2\n"
      "vsync=1\nvsync_hz=60\nfullscreen=0\n"
      "[plugins]\n"
      "shader=crt.glsl\n"
      "[controls]\n"
      "# my pad\n"
      "cross=Enter\n"
      "up=W\n"
      "\n[input]\ncontrol_preset=classic\nrumble=1\nmouse_camera=0\nmouse_sensitivity=1.00\nmouse_invert_y=0\n"
      "deadzone=0.12\n";
  EXPECT_EQ(text, expected);
  PersistentSettings back;
  parseSettingsText(text, back);
  EXPECT_EQ(back, s);
  // If this failed, each save would change the file again, for example by adding keys twice.
  EXPECT_EQ(mergeSettingsText(text, s), text) << "a second rewrite changes nothing";
  EXPECT_EQ(mergeSettingsText("", s), renderSettingsText(s));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    // Without a final '\n', find returns npos, and the minimum turns that into the end of the
    // text.
    const size_t end = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// A save that changes one setting leaves the player's other lines as written:
// hand edits, values of a newer version, unknown keys and bindings.
TEST_F(SettingsFile, ARewriteKeepsTheLinesOfWhatTheRecordLeavesAsTheFileGivesIt) {
  const struct {
    const char* name;
    const char* previous;
    std::function<void(PersistentSettings&)> change;
    // Whole lines that must occur exactly once in the result, and lines that must not occur at
    // all. Spacing and case count, so "  Gamma = 1.1" is not the same as "gamma=1.10".
    std::vector<std::string> kept, gone;
  } cases[] = {
      {"a refused value the save does not change", "[display]\naspect=32:9\n", [](PersistentSettings&) {},
       {"aspect=32:9"}, {"aspect=4:3"}},
      {"a refused value of a key written only when set", "[display]\nwindow_size=huge\n", [](PersistentSettings&) {},
       {"window_size=huge"}, {}},
      {"a refused value the save changes", "[display]\naspect=32:9\n", [](PersistentSettings& s) { s.aspect = "16:9"; },
       {"aspect=16:9"}, {"aspect=32:9"}},
      {"a hand-written value the save does not change", "[display]\n  Gamma = 1.1\nFPS=075\n",
       [](PersistentSettings&) {}, {"  Gamma = 1.1", "FPS=075"}, {"gamma=1.10", "fps=75"}},
      {"duplicates of an unchanged key, the later refused", "[display]\naspect=21:9\naspect=32:9\n",
       [](PersistentSettings&) {}, {"aspect=21:9", "aspect=32:9"}, {}},
      {"an unknown key beside a changed one", "[audio]\nvolume=10\nFuture_Key = On\n",
       [](PersistentSettings& s) { s.volume = 80; }, {"Future_Key = On", "volume=80"}, {"volume=10", "future_key=On"}},
      {"a binding the record holds with the file's text", "[controls]\nCross = Space,NewName\n",
       [](PersistentSettings&) {}, {"Cross = Space,NewName"}, {"cross=Space,NewName"}},
      {"a binding the record changes", "[controls]\nCross = Space,NewName\n",
       [](PersistentSettings& s) { s.controls["cross"] = "Enter"; }, {"cross=Enter"}, {"Cross = Space,NewName"}},
  };
  for (const auto& c : cases) {
    // The record begins as the file reads, so only what the case's change touches differs from it.
    PersistentSettings record = parsed(c.previous);
    c.change(record);
    const std::string text = mergeSettingsText(c.previous, record);
    const std::vector<std::string> lines = linesOf(text);
    for (const std::string& line : c.kept)
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << c.name << ": " << line << "\n" << text;
    for (const std::string& line : c.gone)
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0) << c.name << ": " << line << "\n" << text;
    // Compares rendered texts, which covers the written values of every key and the bindings.
    EXPECT_EQ(renderSettingsText(parsed(text)), renderSettingsText(record)) << c.name << ": reads back as the record";
    EXPECT_EQ(mergeSettingsText(text, record), text) << c.name << ": a second rewrite changes nothing";
  }
}

// Something at the path that cannot be read as a file: a fresh file in its
// place would drop whatever the player keeps there.
TEST_F(SettingsFile, AFileThatIsThereButUnreadableIsNotReplaced) {
  // The target for the second case; the first case's link points to its own path.
  ASSERT_TRUE(platform::createDirectories(dir.path + "/folder"));
  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"a link to itself", path()},
      {"a link to a folder", dir.path + "/folder"},
  };
  for (const auto& c : cases) {
    ::unlink(path().c_str());
    ASSERT_EQ(::symlink(c.target.c_str(), path().c_str()), 0) << c.name;
    // For the link to itself stat fails with an error other than ENOENT, and for the link to a
    // folder it succeeds. Neither counts as missing.
    EXPECT_FALSE(settingsFileMissing(path())) << c.name;
    EXPECT_FALSE(writeSettingsFile(path(), customSettings())) << c.name;
    // readlink adds no terminator, so the buffer is zeroed and its last byte is kept out of reach.
    char link[4096] = {};
    EXPECT_EQ(::readlink(path().c_str(), link, sizeof link - 1), static_cast<ssize_t>(c.target.size())) << c.name;
    EXPECT_EQ(link, c.target) << c.name << ": the link stays";
  }
  ::unlink(path().c_str());
  // With the link gone stat reports ENOENT, the one case in which a save may start from empty
  // text.
  EXPECT_TRUE(settingsFileMissing(path()));
  EXPECT_TRUE(writeSettingsFile(path(), customSettings())) << "a missing file is written fresh";
}

TEST_F(SettingsFile, ARefusedValueGivesOneWarningNamingTheKey) {
  // Three refused values among lines that must stay quiet: a good value, an unknown key, and a
  // binding, which takes any text.
  writeText(path(), "[display]\nfps=abc\naspect=banana\nvsync=maybe\nsharpness=50\nunknown=1\n[controls]\ncross=??\n");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(loadSettingsIntoEnvironment(path()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const char* entry : {"fps=abc", "aspect=banana", "vsync=maybe"}) {
    const std::string line = "[settings] " + path() + ": ignored " + entry + " (not a value this setting takes)\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
  }
  // Counting line breaks shows that nothing beyond the three expected warnings was printed.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
  // The refused fps leaves the default in the record, and that default is what gets exported.
  EXPECT_EQ(envValue("VELQUOR_MAX_FPS"), "60");
  EXPECT_EQ(envValue("VELQUOR_SHARPNESS"), "50");
  PersistentSettings again;
  ::testing::internal::CaptureStderr();
  parseSettingsFile(path(), again);  // the later readings stay quiet
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace app
