/*
 * Feeds SDL window events to ImGui and draws its output with OpenGL. Keys, modifiers and text go
 * into ImGui's IO as events arrive; mouse state waits in members until newFrame copies it over.
 * openImGuiGlue loads SDL before start creates the context, the renderer and, last, the event tap.
 * A frame is then newFrame, the caller's widgets and render.
 */
#include "platform/imgui_sdl.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cfloat>
#include <chrono>

#include "platform/sdl_api.h"

namespace platform {
namespace {

using sdl::api;

// ImGui looks up each named key's index into KeysDown here. take fills KeysDown by scancode, so
// these must be scancodes too, and the letters follow key position rather than layout.
constexpr std::pair<ImGuiKey_, SDL_Scancode> kKeyMap[] = {
    {ImGuiKey_Tab, SDL_SCANCODE_TAB},          {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
    {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
    {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
    {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
    {ImGuiKey_End, SDL_SCANCODE_END},          {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
    {ImGuiKey_Delete, SDL_SCANCODE_DELETE},    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
    {ImGuiKey_Space, SDL_SCANCODE_SPACE},      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
    {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},    {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
    {ImGuiKey_A, SDL_SCANCODE_A},              {ImGuiKey_C, SDL_SCANCODE_C},
    {ImGuiKey_V, SDL_SCANCODE_V},              {ImGuiKey_X, SDL_SCANCODE_X},
    {ImGuiKey_Y, SDL_SCANCODE_Y},              {ImGuiKey_Z, SDL_SCANCODE_Z},
};

// SDL numbers buttons 1 left, 2 middle, 3 right, 4 X1, 5 X2; ImGui 0 left, 1 right, 2 middle.
int imguiButton(Uint8 button) {
  // Indexed by SDL's number: 2 (middle) gives 2 and 3 (right) gives 1. 0 and anything above 5 give
  // -1, which take skips.
  static constexpr int kOrder[] = {-1, 0, 2, 1, 3, 4};
  return button < 6 ? kOrder[button] : -1;
}

class SdlImGuiGlue final : public ImGuiGlue {
 public:
  explicit SdlImGuiGlue(HostWindow& window) : window_(window) {}
  // Also runs after a failed start, when rendererUp_ is false, and so removes the context then
  // too. The tap goes first so that no event reaches a destroyed context, and the renderer before
  // the context because its shutdown still uses ImGui's IO.
  ~SdlImGuiGlue() override {
    window_.setEventTap(nullptr);
    if (rendererUp_) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    if (clipboard_) api().SDL_free(clipboard_);
  }

  bool start() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "velquor_sdl";
    for (const auto& [key, code] : kKeyMap) io.KeyMap[key] = code;
    io.SetClipboardTextFn = [](void*, const char* text) { api().SDL_SetClipboardText(text); };
    // ImGui takes a plain function pointer, so the lambda captures nothing and finds the object
    // through ClipboardUserData.
    io.GetClipboardTextFn = [](void* self) { return static_cast<SdlImGuiGlue*>(self)->clipboardText(); };
    io.ClipboardUserData = this;
    // This shader version needs an OpenGL 3.3 context or later, current on the calling thread.
    rendererUp_ = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!rendererUp_) return false;
    window_.setEventTap([this](const void* event) { take(*static_cast<const SDL_Event*>(event)); });
    last_ = std::chrono::steady_clock::now();
    return true;
  }

  void newFrame() override {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(window_.width()), static_cast<float>(window_.height()));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    const auto now = std::chrono::steady_clock::now();
    const float dt = std::chrono::duration<float>(now - last_).count();
    // ImGui requires a positive time step, so a clock that has not advanced counts as 1/600 s.
    io.DeltaTime = dt > 0.0f ? dt : 1.0f / 600.0f;
    last_ = now;
    for (int b = 0; b < 5; ++b) {
      // A press and release within one frame still counts as a click.
      io.MouseDown[b] = held_[b] || pressed_[b];
      // Cleared once shown. After a down and up between two frames, held_ is false and pressed_
      // true: the button reads as down in this frame and up in the next.
      pressed_[b] = false;
    }
    // -FLT_MAX is ImGui's mark for no mouse. It is used when the window is unfocused and the
    // pointer has left it; a focused window keeps the last position.
    io.MousePos = window_.isFocused() || mouseSeen_ ? mouse_ : ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseWheel += wheel_;
    io.MouseWheelH += wheelH_;
    wheel_ = wheelH_ = 0.0f;
    // The backend goes first: on its first call it creates the font texture and shaders.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
  }

  void render() override {
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }

 private:
  // SDL hands over text the caller must free, while ImGui only borrows the pointer. It is
  // therefore kept until the next request or the destructor.
  const char* clipboardText() {
    if (clipboard_) api().SDL_free(clipboard_);
    clipboard_ = api().SDL_GetClipboardText();
    return clipboard_;
  }

  void take(const SDL_Event& e) {
    ImGuiIO& io = ImGui::GetIO();
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const int code = e.key.keysym.scancode;
        if (code >= 0 && code < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[code] = e.type == SDL_KEYDOWN;
        // Modifiers come from the state each key event carries, so a missed release of Shift is
        // corrected by the next key event.
        const Uint16 mod = e.key.keysym.mod;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
        break;
      }
      case SDL_TEXTINPUT: io.AddInputCharactersUTF8(e.text.text); break;
      case SDL_MOUSEMOTION:
        mouse_ = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
        mouseSeen_ = true;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const int b = imguiButton(e.button.button);
        if (b < 0) break;
        held_[b] = e.type == SDL_MOUSEBUTTONDOWN;
        if (held_[b]) pressed_[b] = true;
        break;
      }
      case SDL_MOUSEWHEEL:
        // Added up, since several wheel events can arrive between frames; newFrame passes on the
        // sum and zeroes it.
        wheel_ += static_cast<float>(e.wheel.y);
        wheelH_ += static_cast<float>(e.wheel.x);
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_LEAVE) mouseSeen_ = false;
        break;
      default: break;
    }
  }

  // Held by reference and used in the destructor, so the window must outlive the glue.
  HostWindow& window_;
  bool rendererUp_ = false;
  char* clipboard_ = nullptr;
  bool held_[5] = {}, pressed_[5] = {};
  ImVec2 mouse_{-FLT_MAX, -FLT_MAX};
  bool mouseSeen_ = false;
  float wheel_ = 0.0f, wheelH_ = 0.0f;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

std::unique_ptr<ImGuiGlue> openImGuiGlue(HostWindow& window) {
  if (!sdl::loadSdl()) return nullptr;
  auto glue = std::make_unique<SdlImGuiGlue>(window);
  if (!glue->start()) return nullptr;
  return glue;
}

}  // namespace platform
