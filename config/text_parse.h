// Small text parsers shared by the command line, settings.ini and the
// environment readers. All work byte by byte in the default locale.
#pragma once

#include <string>

namespace app {

std::string lowerText(const std::string& text);
// Lower-cased copy of a C string; the empty text for null.
std::string lowerCopy(const char* text);
std::string trimText(const std::string& text);
bool startsWith(const std::string& text, const std::string& prefix);

// 1/true/yes/on and 0/false/no/off (trimmed, any case); anything else
// gives `fallback`.
bool parseBoolText(const std::string& text, bool fallback);
// Decimal integer after trimming; rejects (never clamps) values outside
// [lo, hi], trailing bytes and overflow. `out` is untouched on failure.
bool parseIntInRange(const std::string& text, int lo, int hi, int& out);
// Finite number after trimming; values outside [lo, hi] are clamped.
bool parseFloatInRange(const std::string& text, float lo, float hi, float& out);
// "WxH" or "W:H" (any case, spaces around the parts allowed), width
// 640..7680 and height 480..4320.
bool parseWindowSizeText(const std::string& text, int& width, int& height);
std::string formatWindowSize(int width, int height);

}  // namespace app
