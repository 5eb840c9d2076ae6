/*
 * Checks that the command line turns accepted arguments into environment variables and stops at a
 * bad one with an exact message. A small helper runs the parser on an argument list and hands back
 * its result, error text, boot path and help flag; the large table and several single tests go
 * through it and then read the environment back. The environment belongs to the whole process, so
 * the table loop clears it between rows. The remaining tests call the parser, the validators and
 * the usage printer directly, because they need null entries, preset outputs or the printed
 * layout.
 */
#include "config/cli.h"

#include "config/test_env.h"

#include <sstream>
#include <vector>

namespace app {
namespace {

using app::testing::envValue;

// Everything one parser run gives back apart from the environment. The defaults describe a run
// that failed silently, so a test that expects success or a message can't pass on an untouched
// result.
struct ParseResult {
  bool ok = false;
  std::string err;
  std::string elf;
  bool help = false;
};

// Takes the list by value because it changes it: a table row can be passed in and still be printed
// unchanged in a failure message.
ParseResult parse(std::vector<const char*> args) {
  // The parser expects a main-style argv, whose entry 0 is the program name. Without this entry
  // the first real argument would be taken for the name and ignored.
  args.insert(args.begin(), "velquor-quendaro-halvren");
  ParseResult r;
  std::ostringstream err;
  // The error text goes to a local stream instead of the default std::cerr, so it can be compared
  // character by character and nothing leaks from one run into the next.
  r.ok = parseCommandLine(static_cast<int>(args.size()), args.data(), r.elf, r.help, err);
  r.err = err.str();
  return r;
}

// Tests of the parser change the real process environment, so they share the environment fixture
// instead of being plain TEST cases.
class CommandLine : public app::testing::EnvTest {};

// One table row: the arguments without the program name, the variable to look at afterwards, and
// the expected outcome. Success is not a field of its own; it follows from whether an error text
// is given.
struct OptionCase {
  std::vector<const char*> args;
  const char* variable;  // checked when non-null
  // Only looked at when a variable is named. A null here is a check in its own right: a refused
  // option must not leave a half-accepted value behind.
  const char* value;     // expected text; null = must stay unset
  std::optional<std::string> error;  // exact stderr text; nullopt = success expected
};

// Runs each row as a separate command line. Comparing the whole error text pins down the option
// spelling too: --fps and --max-fps write the same variable, but the message quotes whichever
// spelling was typed.
TEST_F(CommandLine, OptionsWriteTheirVariablesOrPrintExactMessages) {
  // Shared end of the window size messages. It begins with the quote that closes the rejected
  // value, so a row supplies only the text up to it: "...--res: '639x480" plus this suffix gives
  // the full line.
  const std::string resSuffix =
      "' (expected WxH with width 640..7680 and height 480..4320, e.g. 3440x1440 or 1920x1080)\n";
  // Some rows differ by one detail on purpose. "030" is accepted and stored as typed, while "+30"
  // is refused. For gamma, "abc" is invalid but "1.35" is out of range, and "1.3000005" passes
  // because it exceeds 1.3 by less than the tolerance. An option at the end of the line has a
  // missing value, whereas "--gamma=" has an empty and therefore invalid one. For paths, "--iso"
  // followed by "--mute" stores "--mute" as the path and does not mute.
  const std::vector<OptionCase> cases = {
      // integers: as typed on success, no sign, no white space, set membership
      {{"--fps", "0"}, "VELQUOR_MAX_FPS", "0", std::nullopt},
      {{"--fps", "030"}, "VELQUOR_MAX_FPS", "030", std::nullopt},
      {{"--max-fps=1000"}, "VELQUOR_MAX_FPS", "1000", std::nullopt},
      {{"--fps", "14"}, "VELQUOR_MAX_FPS", nullptr, "[cli] Invalid value for --fps: '14' (expected 0 or 15..1000)\n"},
      {{"--fps", "1001"}, "VELQUOR_MAX_FPS", nullptr,
       "[cli] Invalid value for --fps: '1001' (expected 0 or 15..1000)\n"},
      {{"--fps=+30"}, "VELQUOR_MAX_FPS", nullptr, "[cli] Invalid value for --fps: '+30' (expected 0 or 15..1000)\n"},
      {{"--fps= 30"}, "VELQUOR_MAX_FPS", nullptr, "[cli] Invalid value for --fps: ' 30' (expected 0 or 15..1000)\n"},
      {{"--max-fps=9"}, "VELQUOR_MAX_FPS", nullptr,
       "[cli] Invalid value for --max-fps: '9' (expected 0 or 15..1000)\n"},
      {{"--max-fps"}, "VELQUOR_MAX_FPS", nullptr, "[cli] Missing value for --max-fps (expected 0 or 15..1000)\n"},
      {{"--fps"}, nullptr, nullptr, "[cli] Missing value for --fps (expected 0 or 15..1000)\n"},
      {{"--sharpness", "100"}, "VELQUOR_SHARPNESS", "100", std::nullopt},
      {{"--sharpness=101"}, "VELQUOR_SHARPNESS", nullptr, "[cli] Invalid value for --sharpness: '101' (expected 0..100)\n"},
      {{"--sharpness"}, nullptr, nullptr, "[cli] Missing value for --sharpness (expected 0..100)\n"},
      {{"--fast-forward-speed", "3"}, "VELQUOR_FAST_FORWARD_SPEED", "3", std::nullopt},
      {{"--fast-forward-speed", "4"}, "VELQUOR_FAST_FORWARD_SPEED", nullptr,
       "[cli] Invalid value for --fast-forward-speed: '4' (expected 2 or 3)\n"},
      {{"--gs-scale=4"}, "VELQUOR_GS_SCALE", "4", std::nullopt},
      {{"--gs-scale", "0"}, "VELQUOR_GS_SCALE", nullptr, "[cli] Invalid value for --gs-scale: '0' (expected 1..4)\n"},
      {{"--msaa", "2"}, "VELQUOR_GS_MSAA", "2", std::nullopt},
      {{"--msaa", "3"}, "VELQUOR_GS_MSAA", nullptr, "[cli] Invalid value for --msaa: '3' (expected 1, 2, or 4)\n"},
      {{"--aniso", "16"}, "VELQUOR_VK_ANISO", "16", std::nullopt},
      {{"--aniso=12"}, "VELQUOR_VK_ANISO", nullptr,
       "[cli] Invalid value for --aniso: '12' (expected 1, 2, 4, 8, or 16)\n"},
      {{"--vsync-hz", "30"}, "VELQUOR_VSYNC_HZ", "30", std::nullopt},
      {{"--vsync-hz", "29"}, "VELQUOR_VSYNC_HZ", nullptr, "[cli] Invalid value for --vsync-hz: '29' (expected 30..120)\n"},
      {{"--volume", "0"}, "VELQUOR_VOLUME", "0", std::nullopt},
      {{"--volume", "-1"}, "VELQUOR_VOLUME", nullptr, "[cli] Invalid value for --volume: '-1' (expected 0..100)\n"},
      {{"--volume", "5 "}, "VELQUOR_VOLUME", nullptr, "[cli] Invalid value for --volume: '5 ' (expected 0..100)\n"},
      {{"--volume", ""}, "VELQUOR_VOLUME", nullptr, "[cli] Invalid value for --volume: '' (expected 0..100)\n"},
      {{"--volume", "99999999999999999999"}, "VELQUOR_VOLUME", nullptr,
       "[cli] Invalid value for --volume: '99999999999999999999' (expected 0..100)\n"},
      // keywords: lower-cased, whole, untrimmed
      {{"--filter", "Nearest"}, "VELQUOR_DISPLAY_FILTER", "nearest", std::nullopt},
      {{"--filter", "sharp "}, "VELQUOR_DISPLAY_FILTER", nullptr,
       "[cli] Invalid value for --filter: 'sharp ' (expected sharp, bilinear, or nearest)\n"},
      {{"--filter"}, nullptr, nullptr, "[cli] Missing value for --filter (expected sharp, bilinear, or nearest)\n"},
      {{"--post-fx=CRT"}, "VELQUOR_POST_FX", "crt", std::nullopt},
      {{"--post-fx", "scanlines"}, "VELQUOR_POST_FX", nullptr,
       "[cli] Invalid value for --post-fx: 'scanlines' (expected off, crt, or vibrant)\n"},
      {{"--gs", "VULKAN"}, "VELQUOR_GS_BACKEND", "vulkan", std::nullopt},
      {{"--gs=opengl"}, "VELQUOR_GS_BACKEND", nullptr,
       "[cli] Invalid value for --gs: 'opengl' (expected auto, vulkan, or cpu)\n"},
      {{"--aspect", "21:9"}, "VELQUOR_ASPECT", "21:9", std::nullopt},
      {{"--aspect", "16x9"}, "VELQUOR_ASPECT", nullptr,
       "[cli] Invalid value for --aspect: '16x9' (expected 4:3, 16:10, 16:9, 21:9, or auto)\n"},
      {{"--hud-aspect", "Stretch"}, "VELQUOR_HUD_ASPECT", "stretch", std::nullopt},
      {{"--hud-aspect", "fill"}, "VELQUOR_HUD_ASPECT", nullptr,
       "[cli] Invalid value for --hud-aspect: 'fill' (expected 4:3 or stretch)\n"},
      {{"--control-preset=KBM"}, "VELQUOR_CONTROL_PRESET", "kbm", std::nullopt},
      {{"--control-preset", "modern"}, "VELQUOR_CONTROL_PRESET", nullptr,
       "[cli] Invalid value for --control-preset: 'modern' (expected classic or kbm)\n"},
      // frame interpolation maps its synonyms
      {{"--frame-interp", "TRUE"}, "VELQUOR_FRAME_INTERP", "60", std::nullopt},
      {{"--frame-interp=0"}, "VELQUOR_FRAME_INTERP", "off", std::nullopt},
      {{"--frame-interp", "Auto"}, "VELQUOR_FRAME_INTERP", "auto", std::nullopt},
      {{"--frame-interp", "30"}, "VELQUOR_FRAME_INTERP", nullptr,
       "[cli] Invalid value for --frame-interp: '30' (expected off, 60, on, or auto)\n"},
      // floats: refused rather than clamped, tolerance at the bounds
      {{"--gamma", "1.35"}, "VELQUOR_GAMMA", nullptr,
       "[cli] Out-of-range value for --gamma: '1.35' (expected 0.8..1.3)\n"},
      {{"--gamma", "1.3000005"}, "VELQUOR_GAMMA", "1.3000005", std::nullopt},
      {{"--gamma=0.80"}, "VELQUOR_GAMMA", "0.80", std::nullopt},
      {{"--gamma", "abc"}, "VELQUOR_GAMMA", nullptr, "[cli] Invalid value for --gamma: 'abc' (expected 0.8..1.3)\n"},
      {{"--gamma", "inf"}, "VELQUOR_GAMMA", nullptr, "[cli] Invalid value for --gamma: 'inf' (expected 0.8..1.3)\n"},
      {{"--gamma="}, "VELQUOR_GAMMA", nullptr, "[cli] Invalid value for --gamma: '' (expected 0.8..1.3)\n"},
      {{"--gamma"}, nullptr, nullptr, "[cli] Missing value for --gamma (expected 0.80..1.30)\n"},
      {{"--mouse-sensitivity", "6"}, "VELQUOR_MOUSE_SENSITIVITY", nullptr,
       "[cli] Out-of-range value for --mouse-sensitivity: '6' (expected 0.1..5)\n"},
      {{"--mouse-sensitivity=2.5"}, "VELQUOR_MOUSE_SENSITIVITY", "2.5", std::nullopt},
      {{"--mouse-sensitivity"}, nullptr, nullptr, "[cli] Missing value for --mouse-sensitivity (expected 0.1..5.0)\n"},
      {{"--deadzone", "0.25"}, "VELQUOR_DEADZONE", "0.25", std::nullopt},
      {{"--deadzone", "-0.1"}, "VELQUOR_DEADZONE", nullptr,
       "[cli] Out-of-range value for --deadzone: '-0.1' (expected 0..0.5)\n"},
      {{"--deadzone"}, nullptr, nullptr, "[cli] Missing value for --deadzone (expected 0.0..0.5)\n"},
      // window size: reformatted
      {{"--res", "2560X1440"}, "VELQUOR_WINDOW_SIZE", "2560x1440", std::nullopt},
      {{"--window-size=1920:1080"}, "VELQUOR_WINDOW_SIZE", "1920x1080", std::nullopt},
      {{"--resolution", "1920X1080"}, "VELQUOR_WINDOW_SIZE", "1920x1080", std::nullopt},
      {{"--res", "639x480"}, "VELQUOR_WINDOW_SIZE", nullptr, "[cli] Invalid value for --res: '639x480" + resSuffix},
      {{"--res", "1920x1080x2"}, "VELQUOR_WINDOW_SIZE", nullptr, "[cli] Invalid value for --res: '1920x1080x2" + resSuffix},
      {{"--res", "x1080"}, "VELQUOR_WINDOW_SIZE", nullptr, "[cli] Invalid value for --res: 'x1080" + resSuffix},
      {{"--res=abc"}, "VELQUOR_WINDOW_SIZE", nullptr, "[cli] Invalid value for --res: 'abc" + resSuffix},
      {{"--window-size"}, nullptr, nullptr,
       "[cli] Missing value for --window-size (expected WxH, e.g. 3440x1440 or 1920x1080)\n"},
      // paths: unchanged; the separate value is taken whatever it looks like
      {{"--iso", "/discs/a.iso"}, "VELQUOR_ISO_PATH", "/discs/a.iso", std::nullopt},
      {{"--iso", "--mute"}, "VELQUOR_ISO_PATH", "--mute", std::nullopt},
      {{"--iso", ""}, "VELQUOR_ISO_PATH", nullptr, "[cli] Missing file path for --iso\n"},
      {{"--iso"}, "VELQUOR_ISO_PATH", nullptr, "[cli] Missing file path for --iso\n"},
      {{"--iso="}, "VELQUOR_ISO_PATH", nullptr, "[cli] Empty file path for --iso=\n"},
      {{"--mc0=cards/mc0"}, "VELQUOR_MC0_DIR", "cards/mc0", std::nullopt},
      {{"--mc0"}, "VELQUOR_MC0_DIR", nullptr, "[cli] Missing directory path for --mc0\n"},
      {{"--texture-pack", "hd pack/"}, "VELQUOR_TEXTURE_PACK", "hd pack/", std::nullopt},
      {{"--texture-pack="}, "VELQUOR_TEXTURE_PACK", nullptr, "[cli] Empty directory path for --texture-pack=\n"},
      {{"--dump-textures", "/d"}, "VELQUOR_DUMP_TEXTURES", "/d", std::nullopt},
      {{"--dump-textures"}, nullptr, nullptr, "[cli] Missing directory path for --dump-textures\n"},
      // flags take no "=" form
      {{"--vsync"}, "VELQUOR_VSYNC", "1", std::nullopt},
      {{"--no-vsync"}, "VELQUOR_VSYNC", "0", std::nullopt},
      {{"--vsync=1"}, "VELQUOR_VSYNC", nullptr, "[cli] Unknown option: --vsync=1\n"},
      {{"--no-dither"}, "VELQUOR_DITHER", "0", std::nullopt},
      {{"--pause-unfocused"}, "VELQUOR_PAUSE_UNFOCUSED", "1", std::nullopt},
      {{"--no-mipmaps"}, "VELQUOR_VK_MIPMAPS", "0", std::nullopt},
      {{"--fullscreen"}, "VELQUOR_FULLSCREEN", "1", std::nullopt},
      {{"--turbo"}, "VELQUOR_TURBO", "1", std::nullopt},
      {{"--no-turbo"}, "VELQUOR_TURBO", nullptr, "[cli] Unknown option: --no-turbo\n"},
      {{"--mute"}, "VELQUOR_MUTE", "1", std::nullopt},
      {{"--no-mute-unfocused"}, "VELQUOR_MUTE_UNFOCUSED", "0", std::nullopt},
      {{"--no-rumble"}, "VELQUOR_RUMBLE", "0", std::nullopt},
      {{"--mouse-camera"}, "VELQUOR_MOUSE_CAMERA", "1", std::nullopt},
      {{"--no-mouse-invert-y"}, "VELQUOR_MOUSE_INVERT_Y", "0", std::nullopt},
      {{"--no-save-settings"}, "VELQUOR_NO_SAVE_SETTINGS", "1", std::nullopt},
      {{"--debug-ui"}, "HALX_DEBUG_UI", "1", std::nullopt},
      // unknown, empty and positional arguments
      {{"-x"}, nullptr, nullptr, "[cli] Unknown option: -x\n"},
      {{"-"}, nullptr, nullptr, "[cli] Unknown option: -\n"},
      {{"--gs-scalex=2"}, nullptr, nullptr, "[cli] Unknown option: --gs-scalex=2\n"},
      {{""}, nullptr, nullptr, "[cli] Empty argument is not a valid option or ELF path\n"},
      {{"a.elf", "b.elf"}, nullptr, nullptr, "[cli] Unexpected extra positional argument: b.elf\n"},
  };
  for (const OptionCase& c : cases) {
    // Fixture setup runs once per test, not once per row. Without this call, a value written by an
    // earlier row, such as "0" from the first one, would still be set when the "14" row expects
    // VELQUOR_MAX_FPS to be unset.
    clearConfigVariables();
    // Brackets make empty arguments and stray spaces visible in a failure message: the row with "5
    // " prints as [--volume][5 ].
    std::string joined;
    for (const char* a : c.args) joined += std::string("[") + a + "]";
    const ParseResult r = parse(c.args);
    // An error text that is present means the parser must return false; an absent one means it
    // must return true.
    const bool expectOk = !c.error;
    EXPECT_EQ(r.ok, expectOk) << joined << " -> " << r.err;
    // A row without an error compares against the empty string, so a successful parse must also
    // print nothing.
    EXPECT_EQ(r.err, c.error.value_or("")) << joined;
    if (c.variable) {
      // Turning the expected text into an optional string compares contents rather than pointers,
      // and lets "unset" (nullopt) differ from any text the variable might hold.
      EXPECT_EQ(envValue(c.variable), c.value ? std::optional<std::string>(c.value) : std::nullopt)
          << joined << " " << c.variable;
    }
  }
}

// Help counts as success and ends the scan where it stands. Options before it have already taken
// effect; what follows is neither applied nor checked.
TEST_F(CommandLine, HelpStopsParsingAtOnce) {
  // Both later options would fail if they were reached: --bogus is unknown and 1 lies outside 0 or
  // 15..1000. An empty error text therefore proves that parsing ended at --help.
  ParseResult r = parse({"--mute", "--help", "--bogus", "--fps", "1"});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.help);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(envValue("VELQUOR_MUTE"), "1");
  EXPECT_EQ(envValue("VELQUOR_MAX_FPS"), std::nullopt);

  // The reverse order: the error comes first, so -h is never reached and the help flag stays
  // false.
  r = parse({"--bogus", "-h"});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.help);
  EXPECT_EQ(r.err, "[cli] Unknown option: --bogus\n");
}

// Parsing has no rollback. Variables are written as the arguments are met, so a caller that gets
// false back may find part of the command line already in the environment.
TEST_F(CommandLine, FirstErrorStopsButEarlierVariablesStay) {
  const ParseResult r = parse({"--mute", "--fps", "14", "--no-rumble"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(envValue("VELQUOR_MUTE"), "1");
  // --no-rumble is valid but stands after the error, so it must not have been applied.
  EXPECT_EQ(envValue("VELQUOR_RUMBLE"), std::nullopt);
}

// A boot path may stand between options, and values set before the run don't protect a variable
// from being overwritten.
TEST_F(CommandLine, PositionalPathAndOverwriting) {
  ::setenv("VELQUOR_VOLUME", "30", 1);
  // VELQUOR_VOLUME goes from 30 to 70 and then to 80, with the path in between. This covers both
  // the separate and the "=" form, and shows that options after the path are still read.
  const ParseResult r = parse({"--volume", "70", "game/QIRN.03E", "--volume=80"});
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.elf, "game/QIRN.03E");
  EXPECT_FALSE(r.help);
  EXPECT_EQ(envValue("VELQUOR_VOLUME"), "80");  // the command line always overwrites; the last one wins
}

// Calls the parser directly because the helper always passes fresh outputs, and this test needs
// ones that already hold something.
TEST_F(CommandLine, NullEntriesAreSkippedAndOutputsAreResetAtEntry) {
  // The count passed below is 4, so both null entries lie inside the range the parser walks. The
  // one before --mute must be stepped over, not taken as the end of the list.
  const char* argv[] = {"prog", nullptr, "--mute", nullptr};
  std::string elf = "stale";
  bool help = true;
  std::ostringstream err;
  // With neither a path nor a help option given, the parser itself must clear the old "stale" and
  // true; otherwise a caller reusing its variables would see results from an earlier run.
  EXPECT_TRUE(parseCommandLine(4, argv, elf, help, err));
  EXPECT_EQ(elf, "");
  EXPECT_FALSE(help);
  EXPECT_EQ(envValue("VELQUOR_MUTE"), "1");
}

// A null value must be refused like an empty text and shown as '' in the message, without being
// dereferenced.
TEST_F(CommandLine, ValidatorsTakeNullValues) {
  // One stream collects the output of the three calls, so the comparison at the end also checks
  // that each prints exactly one line, in call order.
  std::ostringstream err;
  EXPECT_FALSE(validateVolume(nullptr, "--volume", err));
  EXPECT_FALSE(validateWindowSize(nullptr, "--res", err));
  // The bounds in the message come from these two numbers and are printed in short form, 0.8..1.3.
  // The parser's own text for a missing gamma value reads 0.80..1.30 instead.
  EXPECT_FALSE(validateFloatOption(nullptr, 0.8f, 1.3f, "VELQUOR_GAMMA", "--gamma", err));
  EXPECT_EQ(err.str(),
            "[cli] Invalid value for --volume: '' (expected 0..100)\n"
            "[cli] Invalid value for --res: '' (expected WxH with width 640..7680 and height 480..4320, e.g. "
            "3440x1440 or 1920x1080)\n"
            "[cli] Invalid value for --gamma: '' (expected 0.8..1.3)\n");
}

// Fixes the line order and column positions of the help text. Adding, removing or moving an option
// changes the count and the line indexes used here.
TEST_F(CommandLine, UsageLayout) {
  ::setenv("VELQUOR_SETTINGS_PATH", "/cfg/my settings.ini", 1);
  std::ostringstream out;
  printUsage(out);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u + 3u + 26u + 3u + 10u + 7u + 1u);
  EXPECT_EQ(lines.front(), "Usage: velquor-quendaro-halvren [options] [elf_path]");
  EXPECT_EQ(lines[1], "Runtime display & timing options:");
  EXPECT_EQ(lines[2], "  -h, --help                Show this help message and exit");
  // The longest kind of option: its text fills all 26 columns after the two-space indent, so the
  // description begins one column later than on the other lines.
  EXPECT_EQ(lines[13], "  --fast-forward-speed <2|3> Fast-forward multiplier for F4 / ` hold (default: 2)");
  EXPECT_EQ(lines[28], "Audio options:");
  EXPECT_EQ(lines[32], "Input & persistence options:");
  EXPECT_EQ(lines[42], "  --iso <path>              Explicit PS2 disc ISO image path for CD/DVD streaming");
  // rfind with start position 0 can only match at the beginning, which makes it a prefix test.
  EXPECT_EQ(lines[43].rfind("Hotkeys in window: F1 Quick Save,", 0), 0u);
  // "Hotkeys in window: " is 19 characters long, so continuation lines need exactly 19 spaces to
  // line up under the first hotkey; the second check rejects a twentieth.
  for (size_t i = 44; i < 50; ++i) {
    EXPECT_EQ(lines[i].rfind(std::string(19, ' '), 0), 0u) << lines[i];
    EXPECT_NE(lines[i][19], ' ') << lines[i];
  }
  EXPECT_EQ(lines[49], std::string(19, ' ') + "F12 Save Screenshot (PNG)");
  // The path set at the top of the test appears as it is, with its space and without quotes.
  EXPECT_EQ(lines.back(), "Settings file: /cfg/my settings.ini (CLI flags always override)");
  for (const std::string& line : lines) {
    // Only option lines begin with two spaces and a dash; headings, hotkeys and the settings line
    // have their own layout and are skipped.
    if (line.rfind("  -", 0) != 0) continue;
    // Descriptions start at column 28, one further when the option fills its 26 columns.
    const size_t start = line[27] == ' ' ? 28 : 29;
    // Together with the next check this demands a gap before the description and no extra space at
    // its start, for instance columns 27 and 28 on an ordinary line.
    EXPECT_EQ(line[start - 1], ' ') << line;
    EXPECT_NE(line[start], ' ') << line;
  }
}

}  // namespace
}  // namespace app
