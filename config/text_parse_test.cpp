/*
 * Checks the text parsers with tables of input and expected result, plus a few direct checks of
 * the string helpers. Each table loop streams the quoted input into its parse checks, so a failure
 * names its row. Outputs are preloaded with sentinel values that no successful row can produce,
 * which shows whether a rejected input wrote to them.
 */
#include "config/text_parse.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(TextHelpers, TrimLowerAndPrefix) {
  EXPECT_EQ(trimText(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimText("   "), "");
  EXPECT_EQ(lowerText("MiXeD 4:3"), "mixed 4:3");
  EXPECT_EQ(lowerCopy(nullptr), "");
  EXPECT_EQ(lowerCopy("KBM"), "kbm");
  EXPECT_TRUE(startsWith("--fps=30", "--fps="));
  // Text shorter than the prefix must give false rather than read past its end.
  EXPECT_FALSE(startsWith("--fp", "--fps="));
}

TEST(ParseBoolText, WordsAndFallback) {
  // "maybe" appears with both fallbacks, so a parser returning a fixed value for unknown words
  // would fail one of the rows. " off\r" covers the carriage return left by Windows line endings,
  // and "o n" shows that inner blanks are not removed.
  const struct { const char* text; bool fallback; bool expected; } cases[] = {
      {"1", false, true},    {" TRUE ", false, true}, {"Yes", false, true},  {"on", false, true},
      {"0", true, false},    {"false", true, false},  {"NO", true, false},   {" off\r", true, false},
      {"maybe", true, true}, {"maybe", false, false}, {"", true, true},      {"2", false, false},
      {"o n", true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBoolText(c.text, c.fallback), c.expected) << "'" << c.text << "'";
}

TEST(ParseIntInRange, RejectsRatherThanClamps) {
  // Both ends of the range are inclusive, hence 100 passes and 101 fails. A leading plus sign and
  // leading zeros are accepted, and "007" is read as decimal 7.
  const struct { const char* text; int lo, hi; bool ok; int value; } cases[] = {
      {"42", 0, 100, true, 42},      {" 42\t", 0, 100, true, 42},   {"+50", 0, 100, true, 50},
      {"-5", -10, 10, true, -5},     {"007", 0, 100, true, 7},      {"100", 0, 100, true, 100},
      {"101", 0, 100, false, 0},     {"-1", 0, 100, false, 0},      {"", 0, 100, false, 0},
      {"   ", 0, 100, false, 0},     {"4x", 0, 100, false, 0},      {"x4", 0, 100, false, 0},
      {"4 5", 0, 100, false, 0},     {"1.5", 0, 100, false, 0},     {"99999999999999999999", 0, 100, false, 0},
      {"4294967297", 0, 100, false, 0},  // would wrap to 1 if narrowed before the range test
  };
  for (const auto& c : cases) {
    // -777 lies below the lowest bound used in the table, so it can't be mistaken for a parsed
    // value.
    int out = -777;
    EXPECT_EQ(parseIntInRange(c.text, c.lo, c.hi, out), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(out, c.ok ? c.value : -777) << "'" << c.text << "' must leave out untouched on failure";
  }
}

TEST(ParseFloatInRange, ClampsFiniteNumbersAndRefusesTheRest) {
  // With the range 0.8 to 1.3, "2" becomes 1.3 and "-3" becomes 0.8, both counted as successes.
  // "1e999" overflows float and is refused instead of being clamped to 1.3.
  const struct { const char* text; bool ok; float value; } cases[] = {
      {"1.0", true, 1.0f},  {" 1.1 ", true, 1.1f}, {"2", true, 1.3f},     {"0.5", true, 0.8f},
      {"-3", true, 0.8f},   {"1e0", true, 1.0f},   {"abc", false, 0.0f},  {"", false, 0.0f},
      {"1.0x", false, 0.0f}, {"inf", false, 0.0f}, {"-inf", false, 0.0f}, {"nan", false, 0.0f},
      {"1e999", false, 0.0f},
  };
  for (const auto& c : cases) {
    // Clamping can't yield a value below 0.8, so -7 surviving proves nothing was stored.
    float out = -7.0f;
    EXPECT_EQ(parseFloatInRange(c.text, 0.8f, 1.3f, out), c.ok) << "'" << c.text << "'";
    EXPECT_FLOAT_EQ(out, c.ok ? c.value : -7.0f) << "'" << c.text << "'";
  }
}

TEST(ParseWindowSizeText, SeparatorsBoundsAndShape) {
  // Blanks around the separator pass because each half is trimmed again by the integer parser,
  // which also accepts the plus signs. Rows one step outside each limit pin the bounds, and those
  // with a second separator must fail whichever character comes first.
  const struct { const char* text; bool ok; int w, h; } cases[] = {
      {"1920x1080", true, 1920, 1080},   {"1920X1080", true, 1920, 1080}, {"1920:1080", true, 1920, 1080},
      {" 1920 x 1080 ", true, 1920, 1080}, {"640x480", true, 640, 480},   {"7680x4320", true, 7680, 4320},
      {"+1280x+720", true, 1280, 720},   {"639x480", false, 0, 0},        {"640x479", false, 0, 0},
      {"7681x480", false, 0, 0},         {"640x4321", false, 0, 0},       {"x1080", false, 0, 0},
      {"1920x", false, 0, 0},            {"1920", false, 0, 0},           {"1920x1080x2", false, 0, 0},
      {"1920:1080:1", false, 0, 0},      {"1920x1080:5", false, 0, 0},    {"1920:1080x", false, 0, 0},
      {"abc", false, 0, 0},              {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    int w = -1, h = -1;
    EXPECT_EQ(parseWindowSizeText(c.text, w, h), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    } else {
      // "640x479" is the telling row: its width is valid, yet w must stay -1 because the height
      // fails.
      EXPECT_EQ(w, -1) << "'" << c.text << "'";
      EXPECT_EQ(h, -1) << "'" << c.text << "'";
    }
  }
  EXPECT_EQ(formatWindowSize(2560, 1440), "2560x1440");
}

}  // namespace
}  // namespace app
