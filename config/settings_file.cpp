/*
 * Reads and writes the settings text and hands its values to the rest of the process as
 * environment variables. The table kKeys ties each key to a section, a variable, a reader and a
 * renderer, and parsing, rendering, merging and exporting all go through it. The parser and the
 * Merger share forEachLine and classify, so they agree on what a line means. At start-up
 * loadSettingsIntoEnvironment fills the variables that are unset or empty. On a save,
 * keepOverriddenValues compares the live values with those same variables, so they must still hold
 * their start-up text, and writeSettingsFile merges the result into the file's current text.
 */
#include "config/settings_file.h"

#include "config/env_access.h"
#include "config/text_parse.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace app {
namespace {

using Settings = PersistentSettings;
using Rendered = std::optional<std::string>;

// [controls] has no enumerator: its keys are free text kept in a map, so the parser and the Merger
// handle that section by name, outside the table.
enum class Section { Display, Audio, Input };

// One key of the file: how a read value is accepted and how the field is
// rendered for the file and the environment (nullopt omits it).
struct KeySpec {
  // Must be lower case, because classify lower-cases the names that findKey compares with it
  // exactly.
  const char* key;
  Section section;
  const char* variable;
  bool (*read)(Settings&, const std::string&);  // false: value refused
  // Rendered texts are also what the Merger and keepOverriddenValues compare, so two field values
  // that render alike count as unchanged: a gamma of 1.101 and one of 1.10 both give "1.10".
  Rendered (*render)(const Settings&);
};

// Compares exactly, so callers lower the case of the text first.
bool oneOf(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (text == word) return true;
  return false;
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::string fixed2(float value, float lo, float hi, float fallback) {
  if (!std::isfinite(value)) value = fallback;
  value = value < lo ? lo : (value > hi ? hi : value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
  return buf;
}

std::string switchText(bool on) { return on ? "1" : "0"; }

// Stores the lower-cased word, so "AUTO" in the file becomes "auto" in the record. On a refusal
// the field keeps what it had.
bool readWord(std::string& field, const std::string& value, std::initializer_list<const char*> words) {
  const std::string t = lowerText(value);
  if (!oneOf(t, words)) return false;
  field = t;
  return true;
}

bool readInt(int& field, const std::string& value, int lo, int hi) { return parseIntInRange(value, lo, hi, field); }

// Parses into a local first, so a number inside the range but outside the set never reaches the
// field: msaa=3 passes 1 to 4, fails {1, 2, 4} and is refused.
bool readIntInSet(int& field, const std::string& value, int lo, int hi, std::initializer_list<int> set) {
  int v = 0;
  if (!parseIntInRange(value, lo, hi, v)) return false;
  for (int allowed : set)
    if (v == allowed) {
      field = v;
      return true;
    }
  return false;
}

bool readFloat(float& field, const std::string& value, float lo, float hi) {
  return parseFloatInRange(value, lo, hi, field);
}

// Asks twice with opposite defaults. A known word such as "off" gives the same answer both times,
// while "maybe" gives back each default in turn, and that difference marks it as unknown.
bool readSwitch(bool& field, const std::string& value) {
  const bool on = parseBoolText(value, true);
  if (on != parseBoolText(value, false)) return false;  // neither word list knows it
  field = on;
  return true;
}

// Falls back instead of taking the nearest member, so an msaa of 3 in the record is written as the
// fallback 4.
int pickFromSet(int v, std::initializer_list<int> set, int fallback) {
  for (int allowed : set)
    if (v == allowed) return v;
  return fallback;
}

// The field's name doubles as the key in the file, so renaming such a field in PersistentSettings
// also renames its key, and existing files would lose that setting.
#define SWITCH_KEY(name, section, var)                                          \
  {#name, section, var, [](Settings& s, const std::string& v) { return readSwitch(s.name, v); }, \
   [](const Settings& s) -> Rendered { return switchText(s.name); }}

// Writer order; [display] keys come first and window_size/texture_pack last.
const KeySpec kKeys[] = {
    {"aspect", Section::Display, "VELQUOR_ASPECT",
     [](Settings& s, const std::string& v) { return readWord(s.aspect, v, {"4:3", "16:10", "16:9", "21:9", "auto"}); },
     [](const Settings& s) -> Rendered { return s.aspect; }},
    {"hud_aspect", Section::Display, "VELQUOR_HUD_ASPECT",
     [](Settings& s, const std::string& v) { return readWord(s.hud_aspect, v, {"4:3", "stretch"}); },
     [](const Settings& s) -> Rendered { return s.hud_aspect; }},
    {"gs_scale", Section::Display, "VELQUOR_GS_SCALE",
     [](Settings& s, const std::string& v) { return readInt(s.gs_scale, v, 1, 4); },
     [](const Settings& s) -> Rendered { return std::to_string(clampInt(s.gs_scale, 1, 4)); }},
    {"msaa", Section::Display, "VELQUOR_GS_MSAA",
     [](Settings& s, const std::string& v) { return readIntInSet(s.msaa, v, 1, 4, {1, 2, 4}); },
     [](const Settings& s) -> Rendered { return std::to_string(pickFromSet(s.msaa, {1, 2, 4}, 4)); }},
    SWITCH_KEY(mipmaps, Section::Display, "VELQUOR_VK_MIPMAPS"),
    {"aniso", Section::Display, "VELQUOR_VK_ANISO",
     [](Settings& s, const std::string& v) { return readIntInSet(s.aniso, v, 1, 16, {1, 2, 4, 8, 16}); },
     [](const Settings& s) -> Rendered { return std::to_string(pickFromSet(s.aniso, {1, 2, 4, 8, 16}, 16)); }},
    {"filter", Section::Display, "VELQUOR_DISPLAY_FILTER",
     [](Settings& s, const std::string& v) { return readWord(s.filter, v, {"sharp", "bilinear", "nearest"}); },
     [](const Settings& s) -> Rendered { return s.filter; }},
    {"frame_interp", Section::Display, "VELQUOR_FRAME_INTERP",
     [](Settings& s, const std::string& v) {
       // Switch-like spellings are folded onto the three stored words, so "true", "on" and "1" all
       // become "60" in the record.
       const std::string t = lowerText(v);
       if (oneOf(t, {"off", "0", "false"})) s.frame_interp = "off";
       else if (oneOf(t, {"60", "1", "true", "on"})) s.frame_interp = "60";
       else if (t == "auto") s.frame_interp = "auto";
       else return false;
       return true;
     },
     [](const Settings& s) -> Rendered {
       // The field may have been set by code and not by the reader, so it is normalised again
       // here: " AUTO " renders as "auto", and a word outside the list as "off".
       const std::string t = lowerText(trimText(s.frame_interp));
       return oneOf(t, {"60", "auto"}) ? t : std::string("off");
     }},
    {"sharpness", Section::Display, "VELQUOR_SHARPNESS",
     [](Settings& s, const std::string& v) { return readInt(s.sharpness, v, 0, 100); },
     [](const Settings& s) -> Rendered { return std::to_string(clampInt(s.sharpness, 0, 100)); }},
    SWITCH_KEY(dither, Section::Display, "VELQUOR_DITHER"),
    {"gamma", Section::Display, "VELQUOR_GAMMA",
     [](Settings& s, const std::string& v) { return readFloat(s.gamma, v, 0.8f, 1.3f); },
     [](const Settings& s) -> Rendered { return fixed2(s.gamma, 0.8f, 1.3f, 1.0f); }},
    {"post_fx", Section::Display, "VELQUOR_POST_FX",
     [](Settings& s, const std::string& v) { return readWord(s.post_fx, v, {"off", "crt", "vibrant"}); },
     [](const Settings& s) -> Rendered {
       // Same normalising as for frame_interp: "CRT" renders as "crt", and an unlisted word such
       // as "bloom" as "off".
       const std::string t = lowerText(trimText(s.post_fx));
       return oneOf(t, {"crt", "vibrant"}) ? t : std::string("off");
     }},
    SWITCH_KEY(pause_unfocused, Section::Display, "VELQUOR_PAUSE_UNFOCUSED"),
    {"fast_forward_speed", Section::Display, "VELQUOR_FAST_FORWARD_SPEED",
     [](Settings& s, const std::string& v) { return readInt(s.fast_forward_speed, v, 2, 3); },
     [](const Settings& s) -> Rendered { return std::string(s.fast_forward_speed == 3 ? "3" : "2"); }},
    {"fps", Section::Display, "VELQUOR_MAX_FPS",
     [](Settings& s, const std::string& v) {
       int fps = 0;
       // Zero is allowed but 1 to 14 are not, which a single range cannot express: fps=5 parses
       // and is then refused, with the field untouched because the number sits in a local.
       if (!parseIntInRange(v, 0, 1000, fps) || (fps != 0 && fps < 15)) return false;
       s.fps = fps;
       return true;
     },
     [](const Settings& s) -> Rendered {
       // Mirrors the reader's rule. A value outside it becomes 60 and is not clamped, so 5 is
       // written as 60, not 15.
       const bool valid = s.fps == 0 || (s.fps >= 15 && s.fps <= 1000);
       return std::to_string(valid ? s.fps : 60);
     }},
    SWITCH_KEY(vsync, Section::Display, "VELQUOR_VSYNC"),
    {"vsync_hz", Section::Display, "VELQUOR_VSYNC_HZ",
     [](Settings& s, const std::string& v) { return readInt(s.vsync_hz, v, 30, 120); },
     [](const Settings& s) -> Rendered { return std::to_string(clampInt(s.vsync_hz, 30, 120)); }},
    SWITCH_KEY(fullscreen, Section::Display, "VELQUOR_FULLSCREEN"),
    {"window_size", Section::Display, "VELQUOR_WINDOW_SIZE",
     [](Settings& s, const std::string& v) {
       int w = 0, h = 0;
       // Empty text comes from keepOverriddenValues when the stored record has no size, and has to
       // clear the field so that a one-off size is not saved.
       if (v.empty()) s.window_size.clear();  // the file never holds an empty value
       else if (parseWindowSizeText(v, w, h)) s.window_size = formatWindowSize(w, h);
       else return false;
       return true;
     },
     [](const Settings& s) -> Rendered {
       // The parsed numbers serve only as a check. A size that would not read back, such as "abc",
       // is omitted, so no line is written for it.
       int w = 0, h = 0;
       if (s.window_size.empty() || !parseWindowSizeText(s.window_size, w, h)) return std::nullopt;
       return s.window_size;
     }},
    {"texture_pack", Section::Display, "VELQUOR_TEXTURE_PACK",
     [](Settings& s, const std::string& v) {
       // Takes any text, including the empty text that keepOverriddenValues passes to clear the
       // field.
       s.texture_pack = v;
       return true;
     },
     [](const Settings& s) -> Rendered {
       if (s.texture_pack.empty()) return std::nullopt;
       return s.texture_pack;
     }},
    {"volume", Section::Audio, "VELQUOR_VOLUME",
     [](Settings& s, const std::string& v) { return readInt(s.volume, v, 0, 100); },
     [](const Settings& s) -> Rendered { return std::to_string(clampInt(s.volume, 0, 100)); }},
    SWITCH_KEY(muted, Section::Audio, "VELQUOR_MUTE"),
    SWITCH_KEY(mute_unfocused, Section::Audio, "VELQUOR_MUTE_UNFOCUSED"),
    {"control_preset", Section::Input, "VELQUOR_CONTROL_PRESET",
     [](Settings& s, const std::string& v) { return readWord(s.control_preset, v, {"classic", "kbm"}); },
     [](const Settings& s) -> Rendered { return std::string(s.control_preset == "kbm" ? "kbm" : "classic"); }},
    SWITCH_KEY(rumble, Section::Input, "VELQUOR_RUMBLE"),
    SWITCH_KEY(mouse_camera, Section::Input, "VELQUOR_MOUSE_CAMERA"),
    {"mouse_sensitivity", Section::Input, "VELQUOR_MOUSE_SENSITIVITY",
     [](Settings& s, const std::string& v) { return readFloat(s.mouse_sensitivity, v, 0.1f, 5.0f); },
     [](const Settings& s) -> Rendered { return fixed2(s.mouse_sensitivity, 0.1f, 5.0f, 1.0f); }},
    SWITCH_KEY(mouse_invert_y, Section::Input, "VELQUOR_MOUSE_INVERT_Y"),
    {"deadzone", Section::Input, "VELQUOR_DEADZONE",
     [](Settings& s, const std::string& v) { return readFloat(s.deadzone, v, 0.0f, 0.5f); },
     [](const Settings& s) -> Rendered { return fixed2(s.deadzone, 0.0f, 0.5f, 0.12f); }},
};

#undef SWITCH_KEY

// Finds a key whatever section it belongs to; callers that care about the section must check
// spec->section themselves.
const KeySpec* findKey(const std::string& key) {
  for (const KeySpec& spec : kKeys)
    if (key == spec.key) return &spec;
  return nullptr;
}

// A line break inside a key or value would end the line early and let the
// rest be read as further keys or sections, so such entries are not written.
bool writableText(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

void appendLine(std::string& out, const std::string& key, const std::string& value) {
  if (!writableText(key) || !writableText(value)) return;
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

void appendSection(std::string& out, const Settings& settings, Section section) {
  for (const KeySpec& spec : kKeys) {
    if (spec.section != section) continue;
    if (Rendered value = spec.render(settings)) appendLine(out, spec.key, *value);
  }
}

// One line as the reader sees it: skipped (blank, comment, malformed), a
// section header, or a key=value entry.
struct Line {
  // Starts as Skipped, so every early return in classify yields a line that the parser ignores and
  // the Merger copies as it is.
  enum Kind { Skipped, Header, Entry } kind = Skipped;
  std::string name;  // section (header) or key (entry), trimmed and lower-cased
  // Trimmed, but its case is kept, since paths and bindings pass through here; readers of words
  // lower it themselves.
  std::string value;
};

Line classify(const std::string& raw) {
  Line l;
  // Trimming also removes the '\r' of a CRLF line, so "VOLUME = 40  \r" gives the value "40".
  const std::string line = trimText(raw);
  if (line.empty() || line[0] == '#' || line[0] == ';') return l;
  if (line[0] == '[') {
    // Text after the bracket is ignored, so "[ Audio ]  trailing" is the section "audio". Without
    // a closing bracket the line is skipped and the previous section goes on.
    const size_t close = line.find(']');
    if (close == std::string::npos) return l;
    l.kind = Line::Header;
    l.name = lowerText(trimText(line.substr(1, close - 1)));
    return l;
  }
  // Splits at the first '=', so a value may contain more of them: "texture_pack=C:/a=b" gives
  // "C:/a=b".
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return l;
  l.name = lowerText(trimText(line.substr(0, eq)));
  l.value = trimText(line.substr(eq + 1));
  // "=5" and "gamma=" stay Skipped although name or value is filled in, so callers must look at
  // kind first.
  if (!l.name.empty() && !l.value.empty()) l.kind = Line::Entry;
  return l;
}

// Passes each line without its '\n'. A last line lacking one is still visited, and a final '\n'
// adds no empty line: "a\n\nb\n" gives "a", "" and "b". A '\r' stays in the piece, so the Merger
// copies CRLF lines unchanged.
template <typename Visit>
void forEachLine(const std::string& text, Visit visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    visit(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The leading '#' makes the parser skip it. The Merger looks for this exact text at the start of
// the file, so with a different wording every existing file would get a second header line above
// its old one.
const char* const kHeader = "# velquor-halvren persistent settings (CLI flags override these values)";

struct SectionName {
  Section section;
  const char* name;
};
// The order here is the order in which absent sections are added. Names are lower case to match
// classify.
constexpr SectionName kSections[] = {{Section::Display, "display"}, {Section::Audio, "audio"}, {Section::Input, "input"}};

// Rewrites `previous` with the record's values: known entries the record
// changes are rewritten in place, the lines of a key it leaves as the file
// gives it stay as written (a value this version refuses is a newer
// version's or the player's, not ours to drop), comments and lines this
// program does not know stay as they are, known keys the file lacked go to
// the end of their section (added when missing), and [controls] holds the
// record's bindings.
class Merger {
 public:
  // Holds a reference, so the record must outlive the Merger. The members accumulate during merge,
  // so each object serves one call.
  explicit Merger(const Settings& settings) : settings_(settings) {}

  std::string merge(const std::string& previous) {
    // Has to come before the lines are visited, because keepEntry compares against stored_. A
    // refused value leaves the default there: with "aspect=32:9" stored_ holds 4:3, and a record
    // with 4:3 counts as unchanged, so the line stays.
    parseSettingsText(previous, stored_);
    if (previous.rfind(kHeader, 0) != 0) (out_ += kHeader) += '\n';
    forEachLine(previous, [&](const std::string& raw) { take(raw); });
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    // take flushes a section only when the next header arrives, so the last one is closed here. It
    // must precede the loop over absent sections, which writes after it.
    flushSection();
    for (const SectionName& s : kSections)
      if (!seenSection(s.name)) appendNewSection(s.name, [&] { appendMissing(s.section); });
    if (!seenSection("controls") && !settings_.controls.empty())
      appendNewSection("controls", [&] { appendMissingControls(); });
    return out_;
  }

 private:
  void take(const std::string& raw) {
    const Line l = classify(raw);
    if (l.kind == Line::Header) {
      // Runs before section_ changes and before the new header is copied, so the missing keys land
      // under the section they belong to.
      flushSection();
      section_ = l.name;
      sections_.push_back(l.name);
    } else if (l.kind == Line::Entry && !keepEntry(l)) {
      // keepEntry has already written the replacement, if there is one, so the old line is left
      // out.
      return;
    }
    out_ += raw;
    out_ += '\n';
  }

  // False when the entry's line is replaced or dropped.
  bool keepEntry(const Line& l) {
    // The reader lets the last duplicate win, while the Merger folds them into the first one's
    // place: "cross=Space" then "cross=Enter" with a record of Enter leaves one "cross=Enter"
    // where the first line stood.
    if (section_ == "controls") {
      const auto it = settings_.controls.find(l.name);
      if (it == settings_.controls.end() || !written_.insert("controls/" + l.name).second) return false;  // gone, or a later duplicate
      if (it->second == l.value) return true;
      appendLine(out_, l.name, it->second);
      return false;
    }
    const KeySpec* spec = findKey(l.name);
    if (!spec) return true;
    // Every line of an unchanged key stays, so the file reads back as before
    // whichever of them the reader takes.
    if (spec->render(settings_) == spec->render(stored_)) {
      // Marks the key as present, so that appendMissing does not add a second line for it.
      written_.insert(spec->key);
      return true;
    }
    if (!written_.insert(spec->key).second) return false;  // a later duplicate
    // A key that renders to nothing loses its line, which is how clearing window_size removes it
    // from the file.
    if (Rendered value = spec->render(settings_)) appendLine(out_, spec->key, *value);
    return false;
  }

  // Known keys that the section being left did not hold go at its end,
  // before the blank lines that separate it from the next.
  void flushSection() {
    // Trailing blank lines are taken off, counted and put back after the additions. With
    // "volume=10\n\n" one '\n' is removed, "muted=0" and the rest follow directly, and the blank
    // line comes after them. Before the first header section_ is empty, so nothing is added.
    size_t blanks = 0;
    while (out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\n\n") == 0) {
      out_.pop_back();
      ++blanks;
    }
    for (const SectionName& s : kSections)
      if (section_ == s.name) appendMissing(s.section);
    if (section_ == "controls") appendMissingControls();
    out_.append(blanks, '\n');
  }

  void appendMissing(Section section) {
    for (const KeySpec& spec : kKeys) {
      if (spec.section != section || written_.count(spec.key)) continue;
      // Marked even if nothing is rendered, so a later line of a key the record changes is dropped
      // as a duplicate.
      written_.insert(spec.key);
      if (Rendered value = spec.render(settings_)) appendLine(out_, spec.key, *value);
    }
  }

  // Entries with an empty key or value are left out because classify would skip such lines on
  // reading.
  void appendMissingControls() {
    for (const auto& [key, value] : settings_.controls)
      if (!key.empty() && !value.empty() && written_.insert("controls/" + key).second) appendLine(out_, key, value);
  }

  template <typename Body>
  void appendNewSection(const char* name, Body body) {
    // The old size is remembered so that the header and its blank line can be cut off again when
    // all keys of the section already stand elsewhere in the file, for instance above the first
    // header.
    const size_t before = out_.size();
    // A blank line goes before the new section unless the text so far is no longer than the header
    // line and its '\n', which matches the layout of renderSettingsText.
    out_ += out_.size() > std::string(kHeader).size() + 1 ? "\n[" : "[";
    (out_ += name) += "]\n";
    const size_t header = out_.size();
    body();
    if (out_.size() == header) out_.resize(before);  // nothing to put under it
  }

  bool seenSection(const char* name) const {
    for (const std::string& s : sections_)
      if (s == name) return true;
    return false;
  }

  const Settings& settings_;
  Settings stored_;  // what `previous` reads as
  std::string out_;
  std::string section_;
  std::vector<std::string> sections_;
  // Table keys and "controls/"-prefixed bindings already dealt with. The prefix keeps a binding
  // named "volume" apart from the audio key.
  std::set<std::string> written_;
};

}  // namespace

// An empty variable counts as unset. Without a per-user folder the result is a bare file name,
// relative to the working directory.
std::string settingsFilePath() {
  if (auto explicitPath = envText("VELQUOR_SETTINGS_PATH")) return *explicitPath;
  const std::string dir = platform::userConfigDir();
  return dir.empty() ? std::string("settings.ini") : dir + "/settings.ini";
}

// Works on top of what the record already holds: keys absent from the text keep their fields, and
// bindings are added or replaced but never removed.
void parseSettingsText(const std::string& text, Settings& settings, std::vector<std::string>* refused) {
  std::string section;
  forEachLine(text, [&](const std::string& raw) {
    const Line l = classify(raw);
    if (l.kind == Line::Header) section = l.name;
    if (l.kind != Line::Entry) return;
    // Checked before the table, so "volume=90" under [controls] is a binding. Elsewhere the
    // section is not compared, so a known key is read even under an unknown header.
    if (section == "controls") {
      settings.controls[l.name] = l.value;
    } else if (const KeySpec* spec = findKey(l.name)) {
      // The read stands first in the condition because it must run even when no refused list is
      // given.
      if (!spec->read(settings, l.value) && refused) refused->push_back(l.name + "=" + l.value);
    }
  });
}

bool parseSettingsFile(const std::string& path, Settings& settings, std::vector<std::string>* refused) {
  auto bytes = platform::readFile(path);
  if (!bytes) return false;
  parseSettingsText(std::string(bytes->begin(), bytes->end()), settings, refused);
  return true;
}

std::string renderSettingsText(const Settings& settings) {
  std::string out = std::string(kHeader) + "\n[display]\n";
  appendSection(out, settings, Section::Display);
  out += "\n[audio]\n";
  appendSection(out, settings, Section::Audio);
  out += "\n[input]\n";
  appendSection(out, settings, Section::Input);
  if (!settings.controls.empty()) {
    out += "\n[controls]\n";
    for (const auto& [key, value] : settings.controls)
      if (!key.empty() && !value.empty()) appendLine(out, key, value);
  }
  return out;
}

std::string mergeSettingsText(const std::string& previous, const Settings& settings) {
  // A file of nothing but whitespace counts as empty and gets the full layout.
  if (trimText(previous).empty()) return renderSettingsText(settings);
  return Merger(settings).merge(previous);
}

bool loadSettingsIntoEnvironment(const std::string& path) {
  // Starts from the defaults, so keys the file lacks are exported with their default values;
  // bindings have no variable and are not exported.
  Settings settings;
  std::vector<std::string> refused;
  if (!parseSettingsFile(path, settings, &refused)) return false;
  // Printed here only: the file is read again later (bindings, saves).
  for (const std::string& entry : refused)
    std::fprintf(stderr, "[settings] %s: ignored %s (not a value this setting takes)\n", path.c_str(), entry.c_str());
  for (const KeySpec& spec : kKeys) {
    if (envText(spec.variable)) continue;  // set and non-empty: the environment wins
    if (Rendered value = spec.render(settings); value && !value->empty()) setEnvText(spec.variable, *value);
  }
  return true;
}

// A setting whose live value still equals its start-up variable takes the stored value: file 4:3,
// flag 21:9 and live 21:9 give 4:3. If the live value has moved on, it is kept. Bindings come from
// the live record.
Settings keepOverriddenValues(const Settings& live, const Settings& stored) {
  Settings out = live;
  for (const KeySpec& spec : kKeys) {
    Settings atStart;
    if (auto text = envText(spec.variable)) spec.read(atStart, *text);
    // Comparing rendered texts ignores spelling, so a variable of "030" equals a live fps of 30.
    if (spec.render(atStart) != spec.render(live)) continue;  // changed during the run
    const Rendered saved = spec.render(stored);
    // Only window_size and texture_pack can render to nothing, and both of their readers take
    // empty text as clear. A new optional key needs a reader that does the same.
    spec.read(out, saved ? *saved : std::string());
  }
  return out;
}

bool settingsFileMissing(const std::string& path) {
  struct stat st {};
  // errno is meaningful only after stat has failed. Other errors, such as the loop of a link to
  // itself, do not count as missing, and that makes writeSettingsFile refuse.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool writeSettingsFile(const std::string& path, const Settings& settings) {
  const size_t slash = path.find_last_of('/');
  // A path without a slash, or with its only slash at the front, has no folder to create.
  if (slash != std::string::npos && slash > 0 && !platform::createDirectories(path.substr(0, slash))) return false;
  // Read again at each save, so lines edited since start-up take part in the merge.
  auto previous = platform::readFile(path);
  // A file that is there but cannot be read would be replaced by the bare
  // record, its comments, unknown keys and bindings lost.
  if (!previous && !settingsFileMissing(path)) return false;
  const std::string text = mergeSettingsText(previous ? std::string(previous->begin(), previous->end()) : std::string(), settings);
  return platform::atomicWriteFile(path, text.data(), text.size());
}

}  // namespace app
