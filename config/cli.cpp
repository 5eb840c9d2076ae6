/*
 * Turns command-line arguments into environment settings. parseCommandLine walks the arguments and
 * offers each one to the rows of a table through matchOption, which writes flags and paths itself
 * and hands other values to a validator. A validator either stores the accepted text in its
 * variable or prints a message and returns false, which ends the parse. Settings are written as
 * they are met, so those before a failing argument stay in place. What matches no option becomes
 * the boot path, once, unless it starts with a dash.
 */
#include "config/cli.h"

#include "config/env_access.h"
#include "config/settings_file.h"
#include "config/text_parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>

namespace app {
namespace {

using Validator = bool (*)(const char*, const std::string&, std::ostream&);

// Building a std::string from a null pointer is undefined, so null becomes empty text for the
// messages.
std::string textOf(const char* value) { return value ? std::string(value) : std::string(); }

// The suffix has to bring the closing quote: "' (expected 2 or 3)" after value 5 prints '5'
// (expected 2 or 3).
void invalid(std::ostream& err, const std::string& name, const char* value, const char* suffix) {
  err << "[cli] Invalid value for " << name << ": '" << textOf(value) << suffix << '\n';
}

// Plain unsigned decimal: no sign, no white space, nothing left over.
bool parseStrictInt(const char* value, long& out) {
  // strtol would accept a sign and skip leading white space by itself, so both are ruled out
  // before it runs.
  if (!value || !*value || *value == '+' || *value == '-') return false;
  for (const char* p = value; *p; ++p)
    if (std::isspace(static_cast<unsigned char>(*p))) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  out = std::strtol(value, &end, 10);
  // Three failures are told apart from success: a number too large for long, no digits at all as
  // in "abc", and a tail as in "12x". By then out has been written, so callers must test the
  // result before using it.
  return errno == 0 && end != value && *end == '\0';
}

// Shared body of the whole-number options. The accept test runs after a successful parse, so it
// never sees a meaningless number, and the variable is left alone on failure.
template <typename Accept>
bool validateInt(const char* value, const std::string& name, std::ostream& err, const char* variable,
                 const char* suffix, Accept accept) {
  long v = 0;
  if (!parseStrictInt(value, v) || !accept(v)) {
    invalid(err, name, value, suffix);
    return false;
  }
  setEnvText(variable, value);  // as typed: leading zeros stay
  return true;
}

// Compares in lower case and stores the lowered word, so "CRT" is saved as "crt" and readers of
// the variable need not fold case. The entries in words must therefore be lower case themselves,
// or they could not match.
bool validateWord(const char* value, const std::string& name, std::ostream& err, const char* variable,
                  const char* suffix, std::initializer_list<const char*> words) {
  const std::string lowered = lowerCopy(value);
  for (const char* word : words) {
    if (lowered == word) {
      setEnvText(variable, lowered);
      return true;
    }
  }
  invalid(err, name, value, suffix);
  return false;
}

bool inSet(long v, std::initializer_list<long> set) {
  for (long allowed : set)
    if (v == allowed) return true;
  return false;
}

// Flag takes no value and matches its exact name, so "--vsync=1" ends up as an unknown option.
// Value and Path accept both "--name value" and "--name=value"; Path text is stored without a
// validator, with non-emptiness as its one condition.
enum class Kind { Flag, Value, Path };

struct OptionSpec {
  // Scanning stops at the first null, so names must be filled from the front without gaps.
  const char* names[3];  // unused entries are null
  Kind kind;
  // matchOption writes this variable for Flag and Path rows. A Value row's validator names its own
  // target, so renaming such a variable means changing the validator as well as the row.
  const char* variable;
  // Flag: the text written. Value: the tail of the missing-value message.
  // Path: "directory" or "file" for the missing/empty messages.
  const char* text;
  // Must be set on Value rows, because matchOption calls it without a null check; Flag and Path
  // rows leave it null.
  Validator validate = nullptr;
};

// Rows are tried from the top and the first match ends the search. Each on/off pair writes "1" and
// "0" to the same variable. The ranges quoted here serve the missing-value message; the validators
// hold the real limits and their own wording, and printUsage a third copy, so a new limit has to
// be changed in all three.
const OptionSpec kOptions[] = {
    {{"--fps", "--max-fps"}, Kind::Value, "VELQUOR_MAX_FPS", " (expected 0 or 15..1000)", validateMaxFps},
    {{"--vsync"}, Kind::Flag, "VELQUOR_VSYNC", "1"},
    {{"--no-vsync"}, Kind::Flag, "VELQUOR_VSYNC", "0"},
    {{"--filter"}, Kind::Value, "VELQUOR_DISPLAY_FILTER", " (expected sharp, bilinear, or nearest)",
     validateDisplayFilter},
    {{"--frame-interp"}, Kind::Value, "VELQUOR_FRAME_INTERP", " (expected off, 60, on, or auto)", validateFrameInterp},
    {{"--sharpness"}, Kind::Value, "VELQUOR_SHARPNESS", " (expected 0..100)", validateSharpness},
    {{"--dither"}, Kind::Flag, "VELQUOR_DITHER", "1"},
    {{"--no-dither"}, Kind::Flag, "VELQUOR_DITHER", "0"},
    {{"--gamma"}, Kind::Value, "VELQUOR_GAMMA", " (expected 0.80..1.30)",
     [](const char* v, const std::string& n, std::ostream& e) {
       // A lambda without captures converts to the plain Validator pointer, which lets this row
       // bind its limits and variable to the shared float check.
       return validateFloatOption(v, 0.8f, 1.3f, "VELQUOR_GAMMA", n, e);
     }},
    {{"--post-fx"}, Kind::Value, "VELQUOR_POST_FX", " (expected off, crt, or vibrant)", validatePostFx},
    {{"--pause-unfocused"}, Kind::Flag, "VELQUOR_PAUSE_UNFOCUSED", "1"},
    {{"--no-pause-unfocused"}, Kind::Flag, "VELQUOR_PAUSE_UNFOCUSED", "0"},
    {{"--fast-forward-speed"}, Kind::Value, "VELQUOR_FAST_FORWARD_SPEED", " (expected 2 or 3)",
     validateFastForwardSpeed},
    {{"--gs"}, Kind::Value, "VELQUOR_GS_BACKEND", " (expected auto, vulkan, or cpu)", validateGsBackend},
    {{"--gs-scale"}, Kind::Value, "VELQUOR_GS_SCALE", " (expected 1..4)", validateGsScale},
    {{"--msaa"}, Kind::Value, "VELQUOR_GS_MSAA", " (expected 1, 2, or 4)", validateMsaa},
    {{"--mipmaps"}, Kind::Flag, "VELQUOR_VK_MIPMAPS", "1"},
    {{"--no-mipmaps"}, Kind::Flag, "VELQUOR_VK_MIPMAPS", "0"},
    {{"--aniso"}, Kind::Value, "VELQUOR_VK_ANISO", " (expected 1, 2, 4, 8, or 16)", validateAniso},
    {{"--texture-pack"}, Kind::Path, "VELQUOR_TEXTURE_PACK", "directory"},
    {{"--dump-textures"}, Kind::Path, "VELQUOR_DUMP_TEXTURES", "directory"},
    {{"--aspect"}, Kind::Value, "VELQUOR_ASPECT", " (expected 4:3, 16:10, 16:9, 21:9, or auto)", validateAspect},
    {{"--hud-aspect"}, Kind::Value, "VELQUOR_HUD_ASPECT", " (expected 4:3 or stretch)", validateHudAspect},
    {{"--resolution", "--window-size", "--res"}, Kind::Value, "VELQUOR_WINDOW_SIZE",
     " (expected WxH, e.g. 3440x1440 or 1920x1080)", validateWindowSize},
    {{"--fullscreen"}, Kind::Flag, "VELQUOR_FULLSCREEN", "1"},
    {{"--no-fullscreen"}, Kind::Flag, "VELQUOR_FULLSCREEN", "0"},
    {{"--vsync-hz"}, Kind::Value, "VELQUOR_VSYNC_HZ", " (expected 30..120)", validateVsyncHz},
    {{"--turbo"}, Kind::Flag, "VELQUOR_TURBO", "1"},
    {{"--volume"}, Kind::Value, "VELQUOR_VOLUME", " (expected 0..100)", validateVolume},
    {{"--mute"}, Kind::Flag, "VELQUOR_MUTE", "1"},
    {{"--no-mute"}, Kind::Flag, "VELQUOR_MUTE", "0"},
    {{"--mute-unfocused"}, Kind::Flag, "VELQUOR_MUTE_UNFOCUSED", "1"},
    {{"--no-mute-unfocused"}, Kind::Flag, "VELQUOR_MUTE_UNFOCUSED", "0"},
    {{"--control-preset"}, Kind::Value, "VELQUOR_CONTROL_PRESET", " (expected classic or kbm)",
     validateControlPreset},
    {{"--rumble"}, Kind::Flag, "VELQUOR_RUMBLE", "1"},
    {{"--no-rumble"}, Kind::Flag, "VELQUOR_RUMBLE", "0"},
    {{"--mouse-camera"}, Kind::Flag, "VELQUOR_MOUSE_CAMERA", "1"},
    {{"--no-mouse-camera"}, Kind::Flag, "VELQUOR_MOUSE_CAMERA", "0"},
    {{"--mouse-sensitivity"}, Kind::Value, "VELQUOR_MOUSE_SENSITIVITY", " (expected 0.1..5.0)",
     [](const char* v, const std::string& n, std::ostream& e) {
       return validateFloatOption(v, 0.1f, 5.0f, "VELQUOR_MOUSE_SENSITIVITY", n, e);
     }},
    {{"--mouse-invert-y"}, Kind::Flag, "VELQUOR_MOUSE_INVERT_Y", "1"},
    {{"--no-mouse-invert-y"}, Kind::Flag, "VELQUOR_MOUSE_INVERT_Y", "0"},
    {{"--deadzone"}, Kind::Value, "VELQUOR_DEADZONE", " (expected 0.0..0.5)",
     [](const char* v, const std::string& n, std::ostream& e) {
       return validateFloatOption(v, 0.0f, 0.5f, "VELQUOR_DEADZONE", n, e);
     }},
    {{"--no-save-settings"}, Kind::Flag, "VELQUOR_NO_SAVE_SETTINGS", "1"},
    {{"--debug-ui"}, Kind::Flag, "HALX_DEBUG_UI", "1"},
    {{"--mc0"}, Kind::Path, "VELQUOR_MC0_DIR", "directory"},
    {{"--iso"}, Kind::Path, "VELQUOR_ISO_PATH", "file"},
};

// NoMatch leaves the argument index where it was and prints nothing, so the next row can try the
// same argument. Rejected means a message has already gone to err, so the caller just returns.
enum class Outcome { NoMatch, Accepted, Rejected };

// Tries one option against argv[i]; a separate value consumes argv[i + 1]
// whether or not it is accepted.
Outcome matchOption(const OptionSpec& spec, int argc, const char* const* argv, int& i, std::ostream& err) {
  const std::string arg = argv[i];
  for (const char* name : spec.names) {
    if (!name) break;
    if (spec.kind == Kind::Flag) {
      if (arg != name) continue;
      setEnvText(spec.variable, spec.text);
      return Outcome::Accepted;
    }
    // The "=" is part of the comparison, which keeps "--gs-scale=2" from being taken as "--gs"
    // with a value.
    const std::string eqForm = std::string(name) + "=";
    const char* value = nullptr;
    bool separate = false;
    if (arg == name) {
      separate = true;
      // The option is the last argument, so reading argv[i + 1] would leave the counted range.
      if (i + 1 >= argc) {
        if (spec.kind == Kind::Path) err << "[cli] Missing " << spec.text << " path for " << arg << '\n';
        else err << "[cli] Missing value for " << arg << spec.text << '\n';
        return Outcome::Rejected;
      }
      // The next argument is taken whatever it looks like: "--fps --mute" reports '--mute' as an
      // invalid FPS value and does not mute. The pointer may also be null, since parseCommandLine
      // tolerates null entries, which is why the checks further on allow for it.
      value = argv[++i];
    } else if (startsWith(arg, eqForm)) {
      // Points into argv just past the "=": for "--gs=cpu" the prefix is 5 characters long and the
      // value is "cpu". With nothing after the "=", the value is an empty string, not null.
      value = argv[i] + eqForm.size();
    } else {
      continue;
    }
    if (spec.kind == Kind::Path) {
      // Covers a null or empty separate argument as well as "--iso=" with nothing behind it; the
      // two forms get different messages.
      if (!value || !*value) {
        if (separate) err << "[cli] Missing " << spec.text << " path for " << arg << '\n';
        else err << "[cli] Empty " << spec.text << " path for " << eqForm << '\n';
        return Outcome::Rejected;
      }
      setEnvText(spec.variable, value);
      return Outcome::Accepted;
    }
    // Passes on the spelling that matched, so an error for "--max-fps" names that alias and not
    // "--fps".
    return spec.validate(value, name, err) ? Outcome::Accepted : Outcome::Rejected;
  }
  return Outcome::NoMatch;
}

// Pads the option to 26 characters so descriptions line up. Text of 26 or more gets a single space
// instead: "--fast-forward-speed <2|3>" is exactly 26 long and grows to 27.
void usageLine(std::ostream& out, const char* option, const char* description) {
  std::string column = option;
  column.resize(column.size() < 26 ? 26 : column.size() + 1, ' ');
  out << "  " << column << description << '\n';
}

}  // namespace

// 0 lies outside the range but is allowed as "uncapped"; 1 to 14 are refused.
bool validateMaxFps(const char* value, const std::string& name, std::ostream& err) {
  return validateInt(value, name, err, "VELQUOR_MAX_FPS", "' (expected 0 or 15..1000)",
                     [](long v) { return v == 0 || (v >= 15 && v <= 1000); });
}

bool validateSharpness(const char* value, const std::string& name, std::ostream& err) {
  return validateInt(value, name, err, "VELQUOR_SHARPNESS", "' (expected 0..100)",
                     [](long v) { return v >= 0 && v <= 100; });
}

bool validateFastForwardSpeed(const char* value, const std::string& name, std::ostream& err) {
  return validateInt(value, name, err, "VELQUOR_FAST_FORWARD_SPEED", "' (expected 2 or 3)",
                     [](long v) { return v == 2 || v == 3; });
}

bool validateGsScale(const char* value, const std::string& name, std::ostream& err) {
  return validateInt(value, name, err, "VELQUOR_GS_SCALE", "' (expected 1..4)",
                     [](long v) { return v >= 1 && v <= 4; });
}

// A list, not a range, since the allowed counts are not consecutive: 3 is refused although it lies
// between 2 and 4.
bool validateMsaa(const char* value, const std::string& name, std::ostream& err) {
  return validateInt(value, name, err, "VELQUOR_GS_MSAA", "' (expected 1, 2, or 4)",
                     [](long v) { return inSet(v, {1, 2, 4}); });
}

bool validateAniso(const char* value, const std::string& name, std::ostream& err) {
  return validateInt(value, name, err, "VELQUOR_VK_ANISO", "' (expected 1, 2, 4, 8, or 16)",
                     [](long v) { return inSet(v, {1, 2, 4, 8, 16}); });
}

bool validateVsyncHz(const char* value, const std::string& name, std::ostream& err) {
  return validateInt(value, name, err, "VELQUOR_VSYNC_HZ", "' (expected 30..120)",
                     [](long v) { return v >= 30 && v <= 120; });
}

bool validateVolume(const char* value, const std::string& name, std::ostream& err) {
  return validateInt(value, name, err, "VELQUOR_VOLUME", "' (expected 0..100)",
                     [](long v) { return v >= 0 && v <= 100; });
}

bool validateDisplayFilter(const char* value, const std::string& name, std::ostream& err) {
  return validateWord(value, name, err, "VELQUOR_DISPLAY_FILTER", "' (expected sharp, bilinear, or nearest)",
                      {"sharp", "bilinear", "nearest"});
}

bool validatePostFx(const char* value, const std::string& name, std::ostream& err) {
  return validateWord(value, name, err, "VELQUOR_POST_FX", "' (expected off, crt, or vibrant)",
                      {"off", "crt", "vibrant"});
}

bool validateGsBackend(const char* value, const std::string& name, std::ostream& err) {
  return validateWord(value, name, err, "VELQUOR_GS_BACKEND", "' (expected auto, vulkan, or cpu)",
                      {"auto", "vulkan", "cpu"});
}

// The ratios are compared as text, so "16:9" must be typed in that form; an equal ratio such as
// "32:18" is refused.
bool validateAspect(const char* value, const std::string& name, std::ostream& err) {
  return validateWord(value, name, err, "VELQUOR_ASPECT", "' (expected 4:3, 16:10, 16:9, 21:9, or auto)",
                      {"4:3", "16:10", "16:9", "21:9", "auto"});
}

bool validateHudAspect(const char* value, const std::string& name, std::ostream& err) {
  return validateWord(value, name, err, "VELQUOR_HUD_ASPECT", "' (expected 4:3 or stretch)", {"4:3", "stretch"});
}

bool validateControlPreset(const char* value, const std::string& name, std::ostream& err) {
  return validateWord(value, name, err, "VELQUOR_CONTROL_PRESET", "' (expected classic or kbm)", {"classic", "kbm"});
}

// Does its own matching because several spellings share one stored mode, whereas validateWord
// would store the word as typed. "ON", "1", "true" and "60" all save "60"; "0" and "false" save
// "off".
bool validateFrameInterp(const char* value, const std::string& name, std::ostream& err) {
  const std::string t = lowerCopy(value);
  const char* mode = nullptr;
  if (t == "off" || t == "0" || t == "false") mode = "off";
  else if (t == "60" || t == "on" || t == "1" || t == "true") mode = "60";
  else if (t == "auto") mode = "auto";
  if (!mode) {
    invalid(err, name, value, "' (expected off, 60, on, or auto)");
    return false;
  }
  setEnvText("VELQUOR_FRAME_INTERP", mode);
  return true;
}

bool validateWindowSize(const char* value, const std::string& name, std::ostream& err) {
  int width = 0;
  int height = 0;
  // Null is refused before the parser sees it. The message gives the width and height limits,
  // which the table's missing-value text leaves out.
  if (!value || !parseWindowSizeText(value, width, height)) {
    invalid(err, name, value,
            "' (expected WxH with width 640..7680 and height 480..4320, e.g. 3440x1440 or 1920x1080)");
    return false;
  }
  // Rebuilt from the parsed numbers, so the variable holds one standard form however the size was
  // typed.
  setEnvText("VELQUOR_WINDOW_SIZE", formatWindowSize(width, height));
  return true;
}

// Accepts a number between lo and hi and stores the text as typed. Parsing happens twice: first to
// learn whether the text is a number at all, then to get the value before clamping.
bool validateFloatOption(const char* value, float lo, float hi, const char* variable, const std::string& name,
                         std::ostream& err) {
  std::ostringstream expected;
  // The limits are printed from the floats themselves, so 0.8f and 1.3f read "0.8..1.3" and 5.0f
  // reads "5", without trailing zeros.
  expected << "' (expected " << lo << ".." << hi << ")";
  const std::string text = textOf(value);
  float clamped = 0.0f;
  if (text.empty() || !parseFloatInRange(text, lo, hi, clamped)) {
    err << "[cli] Invalid value for " << name << ": '" << text << expected.str() << '\n';
    return false;
  }
  // The text parser clamps; the command line must refuse instead.
  const double raw = std::strtof(text.c_str(), nullptr);
  // The small margin keeps rounding from refusing a value at the very limit. For gamma, "1.3"
  // passes while "1.31" exceeds 1.300001 and is refused; the clamped result would have hidden that
  // as 1.3.
  if (raw < static_cast<double>(lo) - 0.000001 || raw > static_cast<double>(hi) + 0.000001) {
    err << "[cli] Out-of-range value for " << name << ": '" << text << expected.str() << '\n';
    return false;
  }
  setEnvText(variable, text);
  return true;
}

// Returns false after printing one message, at the first bad argument. On success elfPath is empty
// if no path was given. Both outputs are reset first, so values left from an earlier call do not
// survive.
bool parseCommandLine(int argc, const char* const* argv, std::string& elfPath, bool& helpRequested,
                      std::ostream& err) {
  elfPath.clear();
  helpRequested = false;
  bool haveElf = false;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string arg = argv[i];
    if (arg.empty()) {
      err << "[cli] Empty argument is not a valid option or ELF path\n";
      return false;
    }
    // Help ends the parse with success at once: later arguments are not checked, and options
    // before it have already been written. A help switch that follows an option taking a value is
    // consumed as that value and does not get here.
    if (arg == "-h" || arg == "--help") {
      helpRequested = true;
      return true;
    }
    Outcome outcome = Outcome::NoMatch;
    for (const OptionSpec& spec : kOptions) {
      outcome = matchOption(spec, argc, argv, i, err);
      if (outcome != Outcome::NoMatch) break;
    }
    if (outcome == Outcome::Rejected) return false;
    // matchOption may have moved i onto a separate value; the loop's own increment then steps past
    // it.
    if (outcome == Outcome::Accepted) continue;
    // Tested after the table, so this catches misspelt options and a lone "-". A boot file whose
    // name starts with a dash can be given as "./-name".
    if (arg[0] == '-') {
      err << "[cli] Unknown option: " << arg << '\n';
      return false;
    }
    // A second path is an error, not a replacement for the first, so a stray word cannot silently
    // change what gets loaded.
    if (haveElf) {
      err << "[cli] Unexpected extra positional argument: " << arg << '\n';
      return false;
    }
    elfPath = arg;
    haveElf = true;
  }
  return true;
}

namespace {
// Ends in a newline, so both users can append their next line directly.
const char* const kUsageLine = "Usage: velquor-quendaro-halvren [options] [elf_path]\n";
}  // namespace

// Explains that there is nothing to run, and looks for one likely cause: in "--mc0 game.elf" the
// option takes the file name as its folder, leaving no boot path.
void reportMissingBootFile(const std::string& defaultPath, std::ostream& err) {
  err << "[cli] No boot file: expected the path of an ELF to run (the default " << defaultPath
      << " is not there)\n";
  const std::string card = envText("VELQUOR_MC0_DIR").value_or("");
  const size_t dot = card.rfind('.');
  // The npos test has to come first, since substr would throw for a name without a dot. The
  // extension is compared in lower case, so ".ELF" counts too.
  if (dot != std::string::npos && lowerText(card.substr(dot)) == ".elf")
    err << "[cli] --mc0 takes the memory-card folder, so '" << card << "' was taken as one, not as the boot file\n";
  err << kUsageLine << "Run with --help for the options.\n";
}

// This text is written by hand and not generated from kOptions, so a new option needs a line here
// as well, and the defaults it quotes have no effect on the program.
void printUsage(std::ostream& out) {
  out << kUsageLine;
  out << "Runtime display & timing options:\n";
  usageLine(out, "-h, --help", "Show this help message and exit");
  usageLine(out, "--fps <N>", "Host display FPS cap (0=uncapped or 15..1000; default: 60)");
  usageLine(out, "--max-fps <N>", "Alias for --fps");
  usageLine(out, "--vsync / --no-vsync", "Hint GPU VSync during windowed presentation");
  usageLine(out, "--filter <mode>", "Display scaling filter: sharp (default), bilinear, or nearest");
  usageLine(out, "--frame-interp <mode>",
            "3D GPU motion-compensated frame interpolation: off (default), 60 (or on), auto");
  usageLine(out, "--sharpness <0..100>", "CAS sharpening strength percentage (default: 28)");
  usageLine(out, "--dither / --no-dither", "Enable/disable interleaved gradient noise deband dithering (default: on)");
  usageLine(out, "--gamma <0.80..1.30>", "Display gamma curve adjustment (default: 1.00)");
  usageLine(out, "--post-fx <mode>", "Post-processing preset: off (default), crt, or vibrant");
  usageLine(out, "--pause-unfocused", "Pause emulation when game window loses focus (--no-pause-unfocused)");
  usageLine(out, "--fast-forward-speed <2|3>", "Fast-forward multiplier for F4 / ` hold (default: 2)");
  usageLine(out, "--gs <backend>", "GS rasterizer: auto (default: Vulkan on a GPU, software on a CPU-only Vulkan), vulkan, or cpu");
  usageLine(out, "--gs-scale <1..4>",
            "Vulkan internal resolution scale (1x..4x, default 2x; scales X for widescreen)");
  usageLine(out, "--msaa <1|2|4>", "Vulkan hardware MSAA samples (default: 4 when supported by GPU)");
  usageLine(out, "--mipmaps / --no-mipmaps",
            "Auto-generated GPU mipmaps + trilinear filtering for 3D textures (default: on)");
  usageLine(out, "--aniso <1|2|4|8|16>",
            "Hardware anisotropic filtering for 3D textures (default: 16 when supported)");
  usageLine(out, "--texture-pack <dir>",
            "Load upscaled HD PNG texture overrides (<16hex>[_WxH].png) from directory");
  usageLine(out, "--dump-textures <dir>",
            "Dump unique decoded PS2 textures as PNGs (<16hex>_WxH.png) to directory");
  usageLine(out, "--aspect <mode>",
            "Display aspect ratio: 4:3 (default), 16:10, 16:9, 21:9 (3440x1440), or auto");
  usageLine(out, "--hud-aspect <4:3|stretch>", "2D HUD/portraits/menus aspect in widescreen (default: 4:3)");
  usageLine(out, "--resolution <WxH>", "Window/output resolution, e.g. 1920x1080, 2560x1440, or 3440x1440");
  // An alias needs its own mention, as nothing here reads the names array; "--res" appears just in
  // this description.
  usageLine(out, "--window-size <WxH>", "Alias for --resolution (--res also accepted)");
  usageLine(out, "--fullscreen", "Start in native borderless fullscreen (--no-fullscreen to override)");
  usageLine(out, "--vsync-hz <N>", "Guest VBlank rate in Hz (30..120; 50=PAL native, 60=default smooth)");
  usageLine(out, "--turbo", "Run guest execution unthrottled");
  out << "Audio options:\n";
  usageLine(out, "--volume <0..100>", "Master audio volume percentage (default: 100)");
  usageLine(out, "--mute / --no-mute", "Start muted or unmuted (toggle live with F3)");
  usageLine(out, "--mute-unfocused",
            "Automatically mute audio when game window loses focus (--no-mute-unfocused)");
  out << "Input & persistence options:\n";
  usageLine(out, "--control-preset <mode>",
            "Keyboard+mouse layout: classic (default) or kbm (LMB=Attack, Wheel=L1/R1, Tab=Map)");
  usageLine(out, "--rumble / --no-rumble", "Enable/disable XInput gamepad vibration (default: on)");
  usageLine(out, "--deadzone <0.0..0.5>", "Gamepad radial analog stick deadzone (default: 0.12)");
  usageLine(out, "--mouse-camera", "Start with captured mouse-look camera (RMB hold always orbits)");
  usageLine(out, "--mouse-sensitivity <F>", "Mouse-look sensitivity multiplier (0.1..5.0; default: 1.0)");
  usageLine(out, "--mouse-invert-y", "Invert vertical mouse-look axis (--no-mouse-invert-y to override)");
  usageLine(out, "--no-save-settings", "Do not write interactive changes to settings.ini");
  usageLine(out, "--debug-ui",
            "Runtime Debugger overlay, toggled by F1; it takes over F1/Shift+F1, Ctrl+1..5 and F4..F10");
  usageLine(out, "--mc0 <dir>", "Virtual Memory Card 0 directory for shared ZELK saves");
  usageLine(out, "--iso <path>", "Explicit PS2 disc ISO image path for CD/DVD streaming");
  const char* indent = "                   ";  // width of "Hotkeys in window: "
  out << "Hotkeys in window: F1 Quick Save, Shift+F1 Quick Load, Ctrl+1..5 Select Save Slot,\n";
  out << indent << "F2 Settings Menu (Display, Audio & FX, Controls + Remapper),\n";
  out << indent << "F3 Mute Audio, F4 Toggle Fast-Forward (or hold `), Ctrl+F4 Frame Interp,\n";
  out << indent << "F5 Mouse Camera (or hold RMB), F6 MSAA (1x/2x/4x),\n";
  out << indent << "F7 Aspect (4:3/16:10/16:9/21:9/Auto), F8 GPU Scale (1x..4x),\n";
  out << indent << "F9 FPS Cap, F10 Filter (Sharp/Bilinear/Nearest), F11/Alt+Enter Fullscreen,\n";
  out << indent << "F12 Save Screenshot (PNG)\n";
  // The path is asked for when help is printed, so the line shows what settingsFilePath returns
  // for this run.
  out << "Settings file: " << settingsFilePath() << " (CLI flags always override)\n";
}

}  // namespace app
