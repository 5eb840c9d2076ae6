// Names, parsers, presets, custom lists and the remapper's capture.
#include <gtest/gtest.h>

#include <cmath>

#include "input/bindings.h"

namespace pad {
namespace {

HostInput key(int c) { return HostInput{kInputKey, c}; }
HostInput mouse(int c) { return HostInput{kInputMouse, c}; }

// GoogleTest builds a new fixture object for each test, so a custom list set in one test is gone
// in the next and the table starts on the classic preset.
class BindingsTest : public ::testing::Test {
 protected:
  BindingTable table;
};

TEST(InputNames, NamesOfInputs) {
  // An empty expected name means the input has no text form. 294 is F5 (290 + 4), 343 and 330 are
  // codes without a name, and mouse(5) is one past the last named button, 4.
  const std::pair<HostInput, const char*> cases[] = {
      {key(32), "Space"}, {key('7'), "7"}, {key('Q'), "Q"}, {key(96), "Grave"}, {key(256), "Escape"},
      {key(269), "End"}, {key(320), "KP0"}, {key(329), "KP9"}, {key(335), "KPEnter"}, {key(346), "RightAlt"},
      {key(294), ""}, {key(343), ""}, {key(330), ""}, {mouse(3), "MouseSide"}, {mouse(5), ""},
      {HostInput{kInputWheelUp, 0}, "WheelUp"}, {HostInput{kInputWheelDown, 0}, "WheelDown"}};
  for (const auto& [in, name] : cases) EXPECT_EQ(inputCodeName(in), name) << in.code;
  EXPECT_EQ(padButtonName(16), "ls_up");
  // Slots run from 0 to 23, so 24 is the first value out of range.
  EXPECT_EQ(padButtonName(24), "");
}

TEST(InputNames, ParsesInputsAfterNormalising) {
  // Case, spaces, dashes and underscores do not matter. Button names count from one while codes
  // count from zero, so "MB5" is code 4; letters bind by their capital, so "q" gives 81.
  const std::pair<const char*, HostInput> cases[] = {
      {"Mouse Left", mouse(0)}, {"MB5", mouse(4)}, {"scroll-up", {kInputWheelUp, 0}},
      {"mouse_wheel_down", {kInputWheelDown, 0}}, {"q", key('Q')}, {"4", key('4')}, {"SpaceBar", key(32)},
      {"Left Ctrl", key(341)}, {"PgDn", key(267)}, {"kp7", key(327)}, {"KP-Enter", key(335)}, {"F5", key(294)},
      {"f12", key(301)}, {"esc", key(256)}};
  for (const auto& [text, want] : cases) {
    // Declared inside the loop so a result left over from the previous case cannot satisfy the
    // comparison.
    HostInput got;
    ASSERT_TRUE(parseHostInput(text, got)) << text;
    EXPECT_EQ(got, want) << text;
  }
  // These sit just past a valid range or name nothing: "f13" would follow code 301 and "mouse6"
  // would be code 5. Blank text is refused too.
  for (const char* bad : {"", "  ", "f13", "f0", "kp10", "jump", "mouse6"}) {
    HostInput got;
    EXPECT_FALSE(parseHostInput(bad, got)) << bad;
  }
  int slot = -1;
  for (const auto& [text, want] : {std::pair{"LS-Up", 16}, {"Left Stick Up", 16}, {"ls_up", 16}, {"o", 6},
                                   {"D-Pad Left", 2}, {"CamRight", 23}}) {
    // ASSERT stops the test on a failed parse, since slot would still hold the previous case's
    // number.
    ASSERT_TRUE(parsePadButtonName(text, slot)) << text;
    EXPECT_EQ(slot, want) << text;
  }
  EXPECT_FALSE(parsePadButtonName("jump", slot));
}

TEST_F(BindingsTest, TextListsSkipUnknownAndDuplicateNames) {
  // The order of the text is kept, a repeated x is stored once, and both the empty item between
  // the commas and the unknown word are dropped.
  EXPECT_EQ(parseHostInputList("mouse left, SPACE, x, x,, nothing"),
            (std::vector<HostInput>{mouse(0), key(32), key('X')}));
  table.setFromText(5, "mouse left, SPACE, x, x");
  EXPECT_EQ(table.describe(5), "MouseLeft, Space, X");
  // A function key can be bound through text although it has no name, so describe gives nothing
  // while effective still lists it.
  table.setFromText(9, "f5");
  EXPECT_EQ(table.describe(9), "") << "function keys have no name";
  EXPECT_EQ(table.effective()[9], std::vector<HostInput>{key(294)}) << "but they bind";
  // Slot 9 is custom as well but is left out because its only input has no name. The exported text
  // joins names with a bare comma, where describe uses a comma and a space.
  EXPECT_EQ(table.exportCustom(), (ControlsMap{{"cross", "MouseLeft,Space,X"}}));
  table.setFromText(5, "nothing");
  EXPECT_EQ(table.describe(5), "X, Space") << "an empty result returns the slot to its preset";
}

TEST_F(BindingsTest, SettingsEntriesReplaceAllCustomLists) {
  table.setFromText(0, "Q");
  // One entry for each case: an alias that comes back out under its canonical key, an unknown pad
  // button, an empty value, and a list with mixed case. Slot 0 is not mentioned, so its earlier
  // "Q" must go.
  table.apply({{"LS-Up", "W"}, {"jump", "Space"}, {"cross", ""}, {"r1", "WheelDown, r"}});
  EXPECT_EQ(table.exportCustom(), (ControlsMap{{"ls_up", "W"}, {"r1", "WheelDown,R"}}));
  EXPECT_EQ(table.describe(0), "Up") << "cleared before applying";
  EXPECT_EQ(table.describe(5), "X, Space") << "an empty value keeps the preset";
}

TEST_F(BindingsTest, PresetSwitchChangesOnlyNonCustomSlots) {
  table.setFromText(4, "G");
  // The lists of slots that are not custom are looked up from the preset when read, so the switch
  // shows at once and nothing needs rebuilding.
  table.setPreset(kPresetKbm);
  EXPECT_EQ(table.describe(5), "MouseLeft, Space, X");
  EXPECT_EQ(table.describe(8), "WheelUp, LeftShift");
  EXPECT_EQ(table.describe(4), "G");
  // The slot falls back to the preset active now, not to the one in force when "G" was set.
  table.resetSlot(4);
  EXPECT_EQ(table.describe(4), "E, MouseSide, Z");
  table.setPreset(kPresetClassic);
  EXPECT_EQ(table.describe(13), "RightShift");
  EXPECT_EQ(table.describe(24), "");
}

TEST(Remapper, CapturesTheFirstNameableInput) {
  RemapFrame f;
  f.windowReady = f.windowFocused = true;
  HostInput in;
  // Starts as true to prove that a call which captures nothing still clears it.
  bool cancel = true;
  EXPECT_FALSE(captureRemapInput(f, in, cancel));
  EXPECT_FALSE(cancel);
  // Inputs that cannot be captured do not end the search: it passes over both keys and reaches the
  // mouse button.
  f.keyPressed[294] = 1;  // F5 is skipped
  f.keyPressed[343] = 1;  // no name
  f.mousePressed[1] = 1;
  ASSERT_TRUE(captureRemapInput(f, in, cancel));
  EXPECT_EQ(in, mouse(1));
  f.keyPressed['K'] = 1;
  ASSERT_TRUE(captureRemapInput(f, in, cancel));
  EXPECT_EQ(in, key('K')) << "keys before mouse buttons";
  // K and the mouse button are still pressed in this frame, so Escape has to win over inputs that
  // could be captured.
  f.keyPressed[kKeyEscape] = 1;
  EXPECT_FALSE(captureRemapInput(f, in, cancel));
  EXPECT_TRUE(cancel);

  RemapFrame wheel;
  wheel.windowReady = wheel.windowFocused = true;
  // The second value is the expected kind, with -1 for no capture. Movement must exceed 0.05 in
  // size, so 0.05 is ignored and 0.06 counts; NaN and infinity are refused.
  const std::pair<float, int> wheels[] = {{0.05f, -1}, {-0.05f, -1}, {0.06f, kInputWheelUp},
                                          {-1.0f, kInputWheelDown}, {NAN, -1}, {INFINITY, -1}};
  for (const auto& [move, kind] : wheels) {
    wheel.wheel = move;
    const bool got = captureRemapInput(wheel, in, cancel);
    EXPECT_EQ(got, kind >= 0) << move;
    if (got) {
      EXPECT_EQ(in.kind, kind) << move;
    }
  }
  wheel.windowFocused = false;
  wheel.wheel = 1.0f;
  EXPECT_FALSE(captureRemapInput(wheel, in, cancel));
}

TEST(SlotActivity, KeysMouseAndWheelHolds) {
  GamepadSnapshot s;
  s.windowFocused = 1;
  s.keyDown['A'] = 1;
  s.mouseDown[2] = 1;
  // At time 1000 the up hold has 85 ms left, while the down hold ended 1 ms ago.
  const WheelHold wheel{1000, 1085, 999};
  EXPECT_TRUE(inputActive(key('A'), s, wheel));
  EXPECT_FALSE(inputActive(key(0), s, wheel));
  // 600 lies past the 512 entries of keyDown, as 9 does past the 8 of mouseDown; such codes must
  // read as inactive and not index the arrays.
  EXPECT_FALSE(inputActive(key(600), s, wheel));
  EXPECT_TRUE(inputActive(mouse(2), s, wheel));
  EXPECT_FALSE(inputActive(mouse(9), s, wheel));
  EXPECT_TRUE(inputActive({kInputWheelUp, 0}, s, wheel));
  EXPECT_FALSE(inputActive({kInputWheelDown, 0}, s, wheel)) << "deadline passed";
  s.windowFocused = 0;
  EXPECT_TRUE(inputActive(key('A'), s, wheel)) << "keys ignore focus; the frame builder checks it";
  EXPECT_FALSE(inputActive(mouse(2), s, wheel));
  EXPECT_FALSE(inputActive({kInputWheelUp, 0}, s, wheel));
}

}  // namespace
}  // namespace pad
