/*
 * Turns raw setting text into booleans, bounded numbers and window sizes, and formats a window
 * size back to text. The parsers trim first, so stray blanks or a carriage return don't matter.
 * The number and size parsers report success by return value and write their outputs only on
 * success, so a caller can preload defaults. Window sizes go through the integer parser for each
 * half.
 */
#include "config/text_parse.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace app {

std::string lowerText(const std::string& text) {
  std::string out = text;
  // The cast matters because passing a negative char to tolower is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string lowerCopy(const char* text) { return text ? lowerText(text) : std::string(); }

static bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimText(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  // For all-blank text begin equals end equals size, which substr accepts and turns into an empty
  // string.
  return text.substr(begin, end - begin);
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool parseBoolText(const std::string& text, bool fallback) {
  const std::string t = lowerText(trimText(text));
  if (t == "1" || t == "true" || t == "yes" || t == "on") return true;
  if (t == "0" || t == "false" || t == "no" || t == "off") return false;
  return fallback;
}

bool parseIntInRange(const std::string& text, int lo, int hi, int& out) {
  const std::string t = trimText(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(t.c_str(), &end, 10);
  // errno was cleared above because strtol sets it on overflow but doesn't reset it on success.
  if (errno != 0 || end == t.c_str() || *end != '\0') return false;
  // Compare while still long; narrowing first could wrap a huge value into range.
  if (value < lo || value > hi) return false;
  out = static_cast<int>(value);
  return true;
}

bool parseFloatInRange(const std::string& text, float lo, float hi, float& out) {
  const std::string t = trimText(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(t.c_str(), &end);
  // strtof accepts "inf" and "nan", and a NaN would slip through both clamp comparisons below.
  if (errno != 0 || end == t.c_str() || *end != '\0' || !std::isfinite(value)) return false;
  out = value < lo ? lo : (value > hi ? hi : value);
  return true;
}

bool parseWindowSizeText(const std::string& text, int& width, int& height) {
  const std::string t = lowerText(trimText(text));
  // An 'x' wins over ':', so "1920:1080x" splits at its end and fails on the empty height.
  size_t sep = t.find('x');
  if (sep == std::string::npos) sep = t.find(':');
  if (sep == std::string::npos || sep == 0 || sep + 1 >= t.size()) return false;
  const std::string rest = t.substr(sep + 1);
  if (rest.find_first_of("x:") != std::string::npos) return false;
  // Locals keep width untouched when only the height fails.
  int w = 0;
  int h = 0;
  if (!parseIntInRange(t.substr(0, sep), 640, 7680, w) || !parseIntInRange(rest, 480, 4320, h)) return false;
  width = w;
  height = h;
  return true;
}

std::string formatWindowSize(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace app
