// The States tab: five slot entries on the left, the selected slot's
// thumbnail, details and the Load / Save / Delete buttons on the right.
#include <epoxy/gl.h>

#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_draw.h"
#include "runtime/present/present_math.h"

namespace menu {
namespace {

using platform::GlColor;
using savestate::SaveSlotInfo;

constexpr GlColor kWhite{255, 255, 255, 255};

// The byte count must match the size exactly at four bytes per pixel, so 320x224 needs 286720
// bytes. The upload in update() reads that many bytes from the buffer, and a shorter one would be
// read past its end.
bool hasThumbnail(const SaveSlotInfo& info) {
  return info.valid && info.thumbnailWidth && info.thumbnailHeight &&
         info.thumbnailPixels.size() == size_t(info.thumbnailWidth) * info.thumbnailHeight * 4;
}

// Slots are numbered from 1, as in layoutSlots() and hotkeys_, so the array index is one less. The
// right side shows one status: the badge for the selected slot, else empty, size or invalid. The
// second line still tells the state of a selected slot.
void drawEntry(const MenuContext& ctx, const SlotLayout& s, const Painter& p, int slot) {
  const SaveSlotInfo& info = ctx.menu.slotInfos[static_cast<size_t>(slot - 1)];
  const bool selected = ctx.hotkeys.selectedSlot == slot;
  const Box b = s.entry(slot);
  const float y = float(s.entryTextY(slot));
  if (selected) {
    p.fill(b, {30, 96, 118, 228});
    p.outline(b, 1.5f, {110, 235, 250, 235});
  } else {
    p.fill(b, slot % 2 ? GlColor{15, 31, 44, 190} : GlColor{12, 25, 36, 190});
    p.outline(b, 1.0f, {42, 92, 112, 165});
  }
  p.text("Slot " + std::to_string(slot), b.x + 10, y, 15, selected ? kWhite : GlColor{195, 222, 232, 255});
  const float right = b.x + b.w - 8;
  if (selected) {
    const float tw = p.width("F1 Active", 11);
    // The badge is sized from its measured text with 5 of padding on either side, and ends 16
    // before the entry's right edge. With an entry 300 wide at x 0 and text 52 wide, it is 62 wide
    // and spans 222 to 284.
    const Box badge{b.x + b.w - 16 - (tw + 10), y - 1, tw + 10, 17};
    p.fill(badge, {20, 140, 155, 225});
    p.outline(badge, 1.0f, {145, 255, 245, 235});
    p.text("F1 Active", badge.x + 5, badge.y + 3, 11, {235, 255, 255, 255});
  } else if (!info.exists) {
    p.textRight("Empty", right, y + 2, 12, {115, 145, 160, 190});
  } else if (info.valid) {
    p.textRight(ps2_present::formatByteSize(info.fileSize), right, y + 2, 12, {135, 215, 225, 225});
  } else {
    p.textRight("Invalid", right, y + 2, 12, {235, 125, 115, 230});
  }
  // Counted from the entry's height, so the second line keeps its place near the bottom when the
  // layout changes entryH: a height of 60 puts it 37 below the first.
  const float second = y + float(s.entryH - 23);
  if (!info.exists)
    p.text("Empty Slot", b.x + 10, second, 12, {125, 155, 170, 210});
  else if (info.valid)
    p.text(ps2_present::formatCaptureTime(info.captureTime, true), b.x + 10, second, 12,
           selected ? GlColor{185, 245, 250, 245} : GlColor{145, 200, 215, 220});
  else
    p.text("Corrupt Save State", b.x + 10, second, 12, {240, 140, 130, 235});
}

// Draws the preview only when there is both a texture and matching pixel data. Otherwise the frame
// takes a 2:1 shape and says why there is no picture, so the division by the thumbnail height is
// never reached with zero.
void drawThumbnail(const SaveSlotInfo& info, unsigned texture, const SlotLayout& s, const Painter& p) {
  const bool thumb = texture != 0 && hasThumbnail(info);
  const float aspect = thumb ? float(info.thumbnailWidth) / float(info.thumbnailHeight) : 2.0f;
  const Box f = s.thumbnail(aspect);
  p.fill(f, {6, 14, 22, 245});
  if (thumb) {
    p.draw.texturedRect(texture, int(info.thumbnailWidth), int(info.thumbnailHeight), 0, 0,
                        float(info.thumbnailWidth), float(info.thumbnailHeight), f.x, f.y, f.w, f.h, kWhite);
  } else {
    // The inner outline keeps a size of at least 10, since a frame narrower than 16 would
    // otherwise give it a negative one.
    const Box inner{f.x + 8, f.y + 8, std::max(f.w - 16, 10.0f), std::max(f.h - 16, 10.0f)};
    p.outline(inner, 1.0f, {40, 88, 108, 130});
    const char* title = !info.exists ? "Empty Slot" : (info.valid ? "No Thumbnail" : "Invalid Save State");
    const char* line = !info.exists ? "Click Save or press F1 in-game"
                                    : (info.valid ? "Legacy state without preview" : "Corrupt or incompatible file");
    const float y = f.y + f.h / 2 - 18;
    p.textCentred(title, f, y, 17, info.exists && !info.valid ? GlColor{240, 130, 120, 240} : GlColor{150, 195, 210, 225});
    p.textCentred(line, f, y + 22, 12, {115, 150, 168, 210});
  }
  p.outline(f, 1.5f, thumb ? GlColor{85, 215, 235, 230} : GlColor{50, 125, 145, 195});
}

void drawDetails(const MenuContext& ctx, const SlotLayout& s, const Painter& p, const SlotThumbnails& thumbnails) {
  const int slot = ctx.hotkeys.selectedSlot;
  // Indexes with selectedSlot directly, so it must already lie between 1 and kSlotCount;
  // runSlotAction() clamps it before storing it.
  const SaveSlotInfo& info = ctx.menu.slotInfos[static_cast<size_t>(slot - 1)];
  const Box d = s.detail();
  p.fill(d, {12, 28, 40, 225});
  p.outline(d, 1.0f, {55, 145, 165, 200});
  drawThumbnail(info, thumbnails.texture(slot), s, p);
  // The text rows below hang from the layout's bottom edge rather than from the thumbnail, so they
  // stay put whatever the picture's aspect.
  const float left = d.x + 10, right = d.x + d.w - 10, b = float(s.bottom);
  p.fill(Box{left, b - 52, right - left, 1.0f}, {42, 102, 122, 165});
  p.text("Slot " + std::to_string(slot) + "  [F1 Active]", left, b - 47, 15, {175, 248, 255, 255});
  if (info.exists)
    p.textRight(ps2_present::formatByteSize(info.fileSize), right, b - 46, 13, {140, 230, 220, 245});
  else
    p.textRight("--", right, b - 46, 13, {120, 145, 160, 200});
  if (info.valid) {
    const std::string time = ps2_present::formatCaptureTime(info.captureTime, false);
    p.text(time, left, b - 27, 13, {195, 225, 235, 240});
    const float tw = p.width(time, 13);
    std::string note = info.overlayName;
    // The note shares its row with the time. The 32 taken off covers the two margins of 10 and a
    // gap of 12, so the limit of 69 leaves it at least 37. A panel 300 wide with a time 150 wide
    // leaves room for 118.
    if (!note.empty() && d.w - tw >= 69) {
      const float room = d.w - tw - 32;
      while (p.width(note, 12) > room && note.size() > 4) note.pop_back();
      p.textRight(note, right, b - 26, 12, {135, 200, 215, 215});
    }
  } else if (info.exists) {
    p.text("File cannot be loaded (corrupt or unsupported)", left, b - 27, 12, {240, 135, 125, 235});
  } else {
    p.text("No save state stored in this slot yet", left, b - 27, 13, {130, 165, 180, 215});
  }
}

struct ButtonLook {
  GlColor fill, outline, label;
};

// k must be 0 to 2, in the order load, save, delete. Being unavailable wins over being selected,
// so an action that cannot run is greyed even while highlighted.
ButtonLook buttonLook(int k, bool available, bool selected) {
  static constexpr ButtonLook kSelected[3] = {
      {{26, 118, 126, 240}, {125, 250, 240, 245}, kWhite},
      {{32, 100, 138, 240}, {120, 235, 255, 245}, kWhite},
      {{135, 44, 54, 240}, {255, 140, 145, 245}, kWhite}};
  static constexpr ButtonLook kAvailable[3] = {
      {{18, 52, 66, 220}, {56, 138, 152, 205}, {190, 242, 245, 245}},
      {{20, 48, 68, 220}, {58, 128, 156, 205}, {195, 235, 248, 245}},
      {{54, 26, 32, 215}, {140, 72, 82, 205}, {240, 185, 190, 240}}};
  if (!available) return {{22, 30, 38, 165}, {52, 70, 82, 140}, {102, 122, 134, 175}};
  return selected ? kSelected[k] : kAvailable[k];
}

void drawButtons(const MenuContext& ctx, const SlotLayout& s, const Painter& p) {
  static constexpr const char* kNames[3] = {"Load", "Save", "Delete"};
  // k is the button's position and also the action passed to canRunSlotAction() and compared with
  // slotAction. The order of kNames, of the colour tables and of the action constants must
  // therefore stay the same.
  for (int k = 0; k < 3; ++k) {
    const bool available = canRunSlotAction(ctx.menu, ctx.hotkeys.selectedSlot, k);
    const ButtonLook look = buttonLook(k, available, ctx.menu.slotAction == k);
    const Box b = s.button(k);
    p.fill(b, look.fill);
    p.outline(b, available && ctx.menu.slotAction == k ? 1.5f : 1.0f, look.outline);
    const float size = s.small ? 14.0f : 15.0f;
    // Centres the text by its nominal size and lifts it by 1: a button 30 high with size 15 puts
    // it 6.5 below the top.
    p.textCentred(kNames[k], b, b.y + (b.h - size) / 2 - 1, size, look.label);
  }
}

}  // namespace

// Only reads the menu state. The slot infos and the textures have to be brought up to date before
// this call, as WindowedPresenter::drawOverlays() does; the one layout is shared by the parts so
// that they line up.
void drawSlotPanel(const MenuContext& ctx, const MenuLayout& m, const Painter& p, const SlotThumbnails& thumbnails) {
  const SlotLayout s = layoutSlots(m);
  for (int slot = 1; slot <= kSlotCount; ++slot) drawEntry(ctx, s, p, slot);
  drawDetails(ctx, s, p, thumbnails);
  drawButtons(ctx, s, p);
}

// Cheap to call on every drawn frame, since it returns at once until refreshSlotInfos() raises the
// generation. A rebuild makes GL calls, so a context must be current.
void SlotThumbnails::update(const SettingsMenuState& menu) {
  if (generation_ == menu.slotInfoGeneration) return;
  generation_ = menu.slotInfoGeneration;
  // Frees the old textures and zeroes their names first, so a slot skipped below ends up with 0,
  // which drawThumbnail() takes as no picture.
  release();
  for (int k = 0; k < kSlotCount; ++k) {
    const SaveSlotInfo& info = menu.slotInfos[static_cast<size_t>(k)];
    if (!hasThumbnail(info)) continue;
    std::vector<uint8_t> pixels = info.thumbnailPixels;
    // Works on a copy because the cached info is const here. Bytes 3, 7, 11 and so on are the
    // alpha values; setting them to 255 makes the preview opaque whatever was saved.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The rows are packed without padding. If an alignment of 8 were left set, a row of 3 pixels,
    // 12 bytes long, would be read as 16 and the picture would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(info.thumbnailWidth), GLsizei(info.thumbnailHeight), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave the
    // texture incomplete, so it has to be replaced.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    textures_[static_cast<size_t>(k)] = tex;
  }
}

// Needs the context that made the textures. Zeroed names make a second call do nothing.
void SlotThumbnails::release() {
  for (unsigned& tex : textures_) {
    if (tex) glDeleteTextures(1, &tex);
    tex = 0;
  }
}

// Drops the names without any GL call, so the textures are not deleted. The all-ones generation
// differs from any count normally reached, which makes the next update() upload again.
void SlotThumbnails::forget() {
  textures_.fill(0);
  generation_ = ~uint64_t{0};
}

}  // namespace menu
