// The SDL window keeps its input state from events, so events pushed into
// its queue count like real ones; the gamepad snapshot reads it by key value.
#include <SDL.h>
#include <gtest/gtest.h>

#include "input/gamepad_poll.h"
#include "platform/sdl_media.h"
#include "runtime/present/gl_test_context.h"

namespace {

// SDL copies the event into its queue, so a local is enough. A failed assertion leaves only this
// helper; the calling test runs on without the event.
void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// Only the scancode is filled in; keysym.sym stays 0, so the tests rest on the physical key and
// not on the keyboard layout.
SDL_Event key(Uint32 type, SDL_Scancode code, bool repeat = false) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  e.key.repeat = repeat;
  return e;
}

SDL_Event windowEvent(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

TEST(SdlWindowInput, HeldStatesEdgesMotionAndWheelFromPushedEvents) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) GTEST_SKIP() << reason;
  platform::WindowRequest request;
  request.title = "input";
  std::unique_ptr<platform::HostWindow> window = platform::openSdlWindow(request);
  if (!window) GTEST_SKIP() << "no SDL window";
  window->pollCloseRequested();  // the window system's own events first

  push(windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
  push(key(SDL_KEYDOWN, SDL_SCANCODE_D));
  // An auto-repeat of the held key; the press entry is still expected to be 1 below.
  push(key(SDL_KEYDOWN, SDL_SCANCODE_D, true));
  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONDOWN;
  // SDL numbers the right button 3, while the window's state keeps it at index 1.
  button.button.button = SDL_BUTTON_RIGHT;
  push(button);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  // The same motion is pushed twice: the relative parts add up to 5 + 5 = 10 and -2 - 2 = -4,
  // while the absolute position stays at 30.
  motion.motion.x = 30, motion.motion.y = 40, motion.motion.xrel = 5, motion.motion.yrel = -2;
  push(motion);
  push(motion);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  // The integer y stays 0, so the expected 1.5 can come only from the precise field.
  wheel.wheel.preciseY = 1.5f;
  push(wheel);
  window->pollCloseRequested();
  const platform::HostInputState& in = window->inputState();
  EXPECT_TRUE(in.focused);
  EXPECT_EQ(in.scancodeDown[SDL_SCANCODE_D], 1);
  EXPECT_EQ(in.scancodePressed[SDL_SCANCODE_D], 1);
  EXPECT_EQ(in.mouseDown[1], 1) << "right is button 1";
  EXPECT_FLOAT_EQ(in.motionX, 10.0f);
  EXPECT_FLOAT_EQ(in.motionY, -4.0f);
  EXPECT_FLOAT_EQ(in.mouseX, 30.0f);
  EXPECT_FLOAT_EQ(in.wheel, 1.5f);
  const pad::GamepadSnapshot snap = pad::windowSnapshot(window.get());
  EXPECT_EQ(snap.keyDown['D'], 1);
  EXPECT_EQ(snap.mouseDown[1], 1);
  EXPECT_EQ(snap.windowFocused, 1);

  // A pass with nothing pushed; `in` refers to the window's own state, so it shows the result
  // without being fetched again.
  window->pollCloseRequested();
  EXPECT_EQ(in.scancodeDown[SDL_SCANCODE_D], 1) << "held until its up event";
  EXPECT_EQ(in.scancodePressed[SDL_SCANCODE_D], 0) << "edges last one pass";
  EXPECT_FLOAT_EQ(in.wheel, 0.0f);
  EXPECT_FLOAT_EQ(in.motionX, 0.0f);

  push(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
  window->pollCloseRequested();
  EXPECT_FALSE(in.focused);
  EXPECT_EQ(in.scancodeDown[SDL_SCANCODE_D], 0) << "focus loss releases everything";
  EXPECT_EQ(in.mouseDown[1], 0);
  window->close();
}

TEST(KeyMap, ScancodesGiveTheNamesTablesKeyValues) {
  // SDL orders the digit scancodes 1 to 9 and then 0, on the keypad too, so the 0 cases fail if a
  // map merely adds an offset to the code. A scancode without a key value gives 0.
  const std::pair<int, int> cases[] = {
      {SDL_SCANCODE_A, 'A'}, {SDL_SCANCODE_Z, 'Z'}, {SDL_SCANCODE_1, '1'}, {SDL_SCANCODE_0, '0'},
      {SDL_SCANCODE_SPACE, 32}, {SDL_SCANCODE_GRAVE, 96}, {SDL_SCANCODE_ESCAPE, 256}, {SDL_SCANCODE_RETURN, 257},
      {SDL_SCANCODE_UP, 265}, {SDL_SCANCODE_F1, 290}, {SDL_SCANCODE_F12, 301}, {SDL_SCANCODE_KP_0, 320},
      {SDL_SCANCODE_KP_9, 329}, {SDL_SCANCODE_KP_ENTER, 335}, {SDL_SCANCODE_LSHIFT, 340},
      {SDL_SCANCODE_RALT, 346}, {SDL_SCANCODE_RCTRL, 345}, {SDL_SCANCODE_NONUSHASH, 0}, {SDL_SCANCODE_F13, 0}};
  for (const auto& [code, key] : cases) EXPECT_EQ(pad::padKeyFromScancode(code), key) << code;
}

}  // namespace
