// The menu's input without a GL context: remapper and tab navigation, the
// States tab's slot actions, capture, mouse hits on the layout, and the pad
// held neutral while the menu is open.
#include <gtest/gtest.h>

#include <cstring>

#include "input/libpad.h"
#include "platform/files.h"
#include "runtime/host/autotest.h"
#include "runtime/memory/ps2_memory.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_input.h"
#include "ui/menu/menu_test_support.h"
#include "ui/windowed_pass.h"
#include "runtime/host/host_session.h"

namespace menu {
namespace {

constexpr int kScE = 8, kScQ = 20, kScEnter = 40, kScSpace = 44, kScDelete = 76, kScRight = 79, kScLeft = 80,
              kScUp = 82, kScEscape = 41;

// A fixed width per character, whatever the size, makes the value's hit area computable: "< 28% >"
// has 7 characters and measures 49.
float sevenPerChar(const std::string& text, float) { return 7.0f * static_cast<float>(text.size()); }

class MenuInputTest : public testing::MenuFixture {
 protected:
  // Sets the open state directly, without the hotkeys, including the capture flag that belongs to
  // it.
  void open() {
    hotkeys.menuOpen = true;
    pad::setUiInputCapture(true);
  }
  // Runs the navigation step alone. Neither the hotkeys nor the remap capture see this input, so
  // tests of those call them directly.
  void navigate(MenuInput in) {
    MenuContext c = ctx();
    runMenuNavigation(c, in, window.w, window.h, sevenPerChar);
  }
  // A pass's presses from scancodes, as the window keeps them.
  MenuInput keys(std::initializer_list<int> scancodes) {
    // Works on a copy, so the presses last for one call and do not stay in window.input.
    platform::HostInputState s = window.input;
    for (int code : scancodes) s.scancodePressed[static_cast<size_t>(code)] = 1;
    return readMenuInput(s, true, {});
  }
  // The default text makes a slot that exists but holds no valid state. A failed ASSERT here
  // leaves this helper, not the calling test.
  void writeSlotFile(int slot, const std::string& bytes = "not a state") {
    const std::string path = saveStatePathForSlot(rt, slot);
    ASSERT_TRUE(platform::createDirectories(path.substr(0, path.find_last_of('/'))));
    ASSERT_TRUE(platform::atomicWriteFile(path, bytes.data(), bytes.size()));
  }
};

TEST_F(MenuInputTest, RemapperGridMoves) {
  open();
  menu.remapperOpen = true;
  // Key 81 is Down. The rows cover the wraps between columns and buttons, one plain step, and the
  // sideways swaps.
  const struct {
    int from;
    int key;
    int to;
  } cases[] = {{0, kScUp, 24},    {12, kScUp, 25},   {24, kScUp, 11},  {25, kScUp, 23},   {5, kScUp, 4},
               {11, 81, 24},      {23, 81, 25},      {24, 81, 0},      {25, 81, 12},      {24, kScLeft, 25},
               {25, kScRight, 24}, {3, kScLeft, 15}, {15, kScRight, 3}};
  for (const auto& c : cases) {
    menu.remapperSelection = c.from;
    navigate(keys({c.key}));
    EXPECT_EQ(menu.remapperSelection, c.to) << c.from << " key " << c.key;
  }
}

TEST_F(MenuInputTest, TabsAndRows) {
  open();
  menu.tab = 1;
  menu.selection = 4;
  // Q goes to tab 0 and E back to 1, but both pass through selectTab, so the selection still drops
  // from 4 to 0.
  navigate(keys({kScQ, kScE}));
  EXPECT_EQ(menu.tab, 1) << "Q and E in one frame";
  EXPECT_EQ(menu.selection, 0);
  navigate(keys({kScQ}));
  EXPECT_EQ(menu.tab, 0);
  // The first tab has 12 rows, so up from row 0 gives (0 + 11) % 12 = 11.
  navigate(keys({kScUp}));
  EXPECT_EQ(menu.selection, 11) << "up from the first row wraps";
  // Controls: Right on "Customize Controls..." does nothing, Enter opens the remapper.
  menu.tab = 2;
  menu.selection = 1;
  navigate(keys({kScRight}));
  EXPECT_FALSE(menu.remapperOpen);
  // An empty notice shows that Right did not reach the action at all.
  EXPECT_TRUE(noticeText().empty());
  navigate(keys({kScEnter}));
  EXPECT_TRUE(menu.remapperOpen);
  EXPECT_EQ(menu.remapperSelection, 0);
  // Right on a value row steps once even with Enter in the same frame.
  menu.remapperOpen = false;
  menu.tab = 1;
  menu.selection = 4;  // CAS Sharpness
  navigate(keys({kScRight, kScEnter}));
  // One step of 4 from 28; a second step from Enter would have gone past 32.
  EXPECT_EQ(settings.present.sharpness, 32);
}

TEST_F(MenuInputTest, SlotActions) {
  open();
  // Asks for the slot records to be read anew by the next refreshSlotInfos.
  menu.slotInfoRefresh = true;
  // The context refers to the fixture's own objects, so what is done through c shows in menu and
  // hotkeys.
  MenuContext c = ctx();
  selectTab(c, kStatesTab);
  EXPECT_EQ(menu.slotAction, kSlotSave) << "an empty slot cannot load";
  // Left tries the other two actions, finds neither can run on an empty slot, and comes round to
  // Save on the third try.
  navigate(keys({kScLeft}));
  EXPECT_EQ(menu.slotAction, kSlotSave) << "Load and Delete are skipped";
  runSlotAction(c, 1, kSlotLoad);
  EXPECT_TRUE(hotkeys.menuOpen) << "Load of an empty slot does nothing";

  // A file with unreadable content separates exists from valid: such a slot can be deleted but not
  // loaded.
  writeSlotFile(5);
  menu.slotInfoRefresh = true;
  refreshSlotInfos(c);
  ASSERT_TRUE(menu.slotInfos[4].exists);
  EXPECT_FALSE(menu.slotInfos[4].valid);
  EXPECT_FALSE(canRunSlotAction(menu, 5, kSlotLoad));
  EXPECT_TRUE(canRunSlotAction(menu, 9, kSlotDelete)) << "slots are clamped";
  // Slot 7 is clamped to 5, and the clamped number also becomes the selected slot.
  runSlotAction(c, 7, kSlotDelete);
  EXPECT_EQ(hotkeys.selectedSlot, 5);
  EXPECT_EQ(noticeText(), "Deleted Slot 5");
  EXPECT_FALSE(platform::fileExists(saveStatePathForSlot(rt, 5)));
  EXPECT_FALSE(menu.slotInfos[4].exists) << "the records are read again at once";
  EXPECT_TRUE(hotkeys.menuOpen);

  // Slot 2 has no file. The notice of the earlier delete must therefore remain, as a new one would
  // replace it.
  hotkeys.selectedSlot = 2;
  navigate(keys({kScDelete}));
  EXPECT_EQ(noticeText(), "Deleted Slot 5") << "Delete on an empty slot does nothing";
  navigate(keys({kScSpace}));  // Save
  EXPECT_FALSE(hotkeys.menuOpen);
  // The records are marked stale, so the saved slot is read again later.
  EXPECT_TRUE(menu.slotInfoRefresh);
  // Save leaves a request in the host's quick action, which is read here under its mutex.
  std::lock_guard<std::mutex> lock(rt.host().quickAction.mutex);
  EXPECT_EQ(rt.host().quickAction.kind, 1u);
  EXPECT_EQ(rt.host().quickAction.path, saveStatePathForSlot(rt, 2));
}

TEST_F(MenuInputTest, CaptureBindsTheInputOrCancels) {
  open();
  menu.remapperOpen = true;
  menu.remapperSelection = 5;
  // Starts the capture through the keys; the capture step itself is called separately below.
  navigate(keys({kScEnter}));
  ASSERT_TRUE(menu.capturing);
  EXPECT_EQ(menu.captureSlot, 5);
  // The press goes into the window itself, because the capture reads the window and not just the
  // MenuInput.
  window.input.scancodePressed[kScSpace] = 1;
  MenuContext c = ctx();
  EXPECT_TRUE(runRemapCapture(c, readMenuInput(window.input, true, {}), &window));
  EXPECT_FALSE(menu.capturing);
  EXPECT_EQ(noticeText(), "Cross -> Space (Saved)");
  EXPECT_EQ(pad::describeBinding(5), "Space");
  EXPECT_EQ(pad::exportCustomBindings().at("cross"), "Space");

  // Without this the Space still marked as pressed could be captured again in place of Escape.
  window.input.scancodePressed.fill(0);
  menu.capturing = true;
  window.input.scancodePressed[kScEscape] = 1;
  EXPECT_TRUE(runRemapCapture(c, readMenuInput(window.input, true, {}), &window));
  EXPECT_FALSE(menu.capturing);
  EXPECT_TRUE(menu.remapperOpen) << "Escape cancels the capture only";
  EXPECT_TRUE(hotkeys.menuOpen);
  // A cancelled capture leaves the earlier binding in place.
  EXPECT_EQ(pad::describeBinding(5), "Space");
}

TEST_F(MenuInputTest, MouseStepsValuesAndClosesOutside) {
  open();
  menu.tab = 1;
  const MenuLayout layout = currentLayout(ctx(), window.w, window.h);
  const Box sharpness = layout.row(4);
  // The same right edge rowsMouse uses for the value text, 22 inside the panel.
  const float valueRight = float(layout.panelX + layout.panelW - 22);
  const float valueWidth = sevenPerChar("< 28% >", 16);
  // Layout numbers are logical and mouse positions are window pixels, so passing one as the other
  // holds only at overlay scale 1.
  auto click = [&](float x, float y, bool left) {
    MenuInput in;
    in.mouseX = x;
    in.mouseY = y;
    in.mouseActive = true;
    in.leftClick = left;
    in.rightClick = !left;
    navigate(in);
  };
  const float y = sharpness.y + sharpness.h / 2;
  // With a width of 49 this is 22.5 from the value's left edge, just short of the middle at 24.5.
  click(valueRight - valueWidth / 2 - 2, y, true);
  EXPECT_EQ(menu.selection, 4) << "hover selects";
  EXPECT_EQ(settings.present.sharpness, 24) << "left half of the value steps back";
  click(valueRight - 2, y, true);
  EXPECT_EQ(settings.present.sharpness, 28);
  click(sharpness.x + 20, y, true);
  EXPECT_EQ(settings.present.sharpness, 32) << "the label steps forward";
  click(sharpness.x + 20, y, false);
  EXPECT_EQ(settings.present.sharpness, 28) << "right click steps back";
  // A point outside the panel, where a left click closes the menu.
  click(2, 2, true);
  EXPECT_FALSE(hotkeys.menuOpen);
}

TEST_F(MenuInputTest, AnOpenMenuHoldsThePadNeutral) {
  PS2Memory mem;
  ASSERT_TRUE(mem.initialize());
  R5900Context gc{};
  // Places the arguments in consecutive registers from A0, as the stubs expect them, and passes no
  // runtime.
  auto call = [&](void (*entry)(u8*, R5900Context*, PS2Runtime*), std::initializer_list<u64> args) {
    u32 k = 0;
    for (u64 a : args) gc.gpr[GPR_A0 + k++].d[0] = a;
    entry(mem.rdram(), &gc, nullptr);
  };
  call(ps2_stubs::scePadInit, {});
  call(ps2_stubs::scePadPortOpen, {0, 0, 0x100000});
  pad::GamepadSnapshot held;
  held.valid = held.windowReady = held.windowFocused = 1;
  // This key stays held for the whole test, so changes in the pad frame come from the menu opening
  // and closing.
  held.keyDown['X'] = 1;  // the classic preset's Cross
  pad::gamepadStore().publish(held);
  auto crossDown = [] {
    pad::PadFrame f{};
    EXPECT_TRUE(pad::buildPadFrame(0, 0, f, 0x100000));
    // Pad buttons are active low: a cleared bit means Cross is down.
    return (f[3] & 0x40) == 0;
  };
  EXPECT_TRUE(crossDown());
  // F2 through the windowed pass's hotkey services.
  WindowedPresenter presenter(rt);
  ps2_present::KeyInput f2;
  f2.press(ps2_present::HostKey::F2);
  ps2_present::handleHotkeys(f2, hotkeys, presenter, notice);
  ASSERT_TRUE(hotkeys.menuOpen);
  EXPECT_FALSE(crossDown()) << "neutral while the menu is open";
  ps2_present::KeyInput f6f11;
  f6f11.press(ps2_present::HostKey::F6);
  f6f11.press(ps2_present::HostKey::F11);
  setVar("VELQUOR_NO_SAVE_SETTINGS", "1");
  ps2_present::handleHotkeys(f6f11, hotkeys, presenter, notice);
  EXPECT_TRUE(presenter.settings().borderless) << "F11 works with the menu open";
  EXPECT_EQ(presenter.notice().text, "Display: Borderless Fullscreen");
  ps2_present::handleHotkeys(f2, hotkeys, presenter, notice);
  EXPECT_TRUE(crossDown()) << "CROSS again once closed";
  // The store outlives this test, so an empty snapshot replaces the held key for the tests that
  // follow.
  pad::gamepadStore().publish(pad::GamepadSnapshot{});
}

}  // namespace
}  // namespace menu
