// Records of the GPU draw road: host vertices, push constants, batches and
// the GPU copies of frame and Z buffers.
#pragma once

#include "gs/vulkan/gs_vulkan_blend.h"
#include "gs/vulkan/gs_vulkan_units.h"

#include <volk.h>

#include <vector>

// Z words per depth unit (the D32 image holds Z / units): Z32 0xFFFFFFFF,
// Z16 and Z16S 0xFFFF, Z24 0xFFFFFF.
inline double depthUnits(u8 zpsm) {
  if (zpsm == PSMZ32) return 4294967295.0;
  if (zpsm == PSMZ16 || zpsm == PSMZ16S) return 65535.0;
  return 16777215.0;
}

// CT16 and CT16S frames: the GPU image holds each pixel widened to 8 bits
// per channel (low bits 0, alpha 0x80 or 0) and the shader writes only
// such values, so blending reads what local memory would hold.
inline bool frame16(u32 psm) { return psm == PSMCT16 || psm == PSMCT16S; }
// CT32 and CT24 frames: the GPU image holds local memory's words as they are.
inline bool frame32(u32 psm) { return psm == PSMCT32 || psm == PSMCT24; }

inline u32 widen16(u32 d) {
  return (d & 0x1F) << 3 | ((d >> 5) & 0x1F) << 11 | ((d >> 10) & 0x1F) << 19 | ((d & 0x8000) ? 0x80000000u : 0);
}

inline u32 narrow16(u32 p) { return (p >> 3 & 0x1F) | (p >> 11 & 0x1F) << 5 | (p >> 19 & 0x1F) << 10 | (p >> 31) << 15; }

// One GPU image with the layout the recording code last left it in.
struct GpuImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  u32 width = 0, height = 0, mipLevels = 1;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  u32 samples = 1;
};

// The vertex input of the GS draw pipeline (32 bytes).
struct HostVertex {
  float x, y;    // GS pixels, XYOFFSET removed
  float depth;   // 0..1
  u32 colour;    // R in bits 0-7 ... A in bits 24-31 (GS values)
  float s, t, q;
  float fog;     // 0..1
};
static_assert(sizeof(HostVertex) == 32);

// Push constants of the GS shaders (64 bytes).
struct GSDrawConstants {
  float positionScale[2] = {1, 1};
  float texScale[2] = {1, 1};
  float fogColour[3] = {0, 0, 0};
  float blendFix = 1;
  u32 flags = 0;
  u32 wrap = 0, regionU = 0, regionV = 0;
  u32 testBlend = 1;  // ATST ALWAYS
  u32 fbmsk = 0;
  float destScale[2] = {1, 1};
};
static_assert(sizeof(GSDrawConstants) == 64);

// A frame's interpolation guide (guide mode only), at GS resolution: red
// and blue the depth the scene left, green where overlays were drawn over
// it; (0, 0, 0, 1) says nothing is known.
struct TargetGuide {
  GpuImage image;          // its framebuffer is framebuffers[{view, null}]
  bool eligible = false;   // a scene was drawn since the frame was last replaced
  bool pending = false;    // `depthKey`'s buffer holds depth the image lacks
  bool needsClear = true;  // the image holds nothing yet
  bool drawn = false;      // the image has content
  u64 depthKey = 0;        // the depth target the scene wrote
};

// What a draw means to the guide (bits combine).
enum GuideClass : u8 {
  kGuideScene = 1,       // tests or writes depth: the frame's scene
  kGuideReplace = 2,     // replaces the whole frame: a new picture starts
  kGuideDepthReset = 4,  // rewrites the whole depth buffer: its scene's guide is taken first
  kGuideOverlay = 8,     // drawn without depth over a scene: masked in the guide
};

// The GPU copy of one frame buffer, its images `width` x horizontal scale
// by `height` x render scale device pixels. With more than one sample the
// draws go to `msaa`, and `colour` is its resolved copy. `loaded` mirrors what local memory held
// when the image was last loaded or written back, so a write-back stores
// only the pixels the GPU changed.
struct RenderTarget {
  u32 page = 0, bufferWidth = 1;
  u8 psm = 0;
  u32 width = 0, height = 0;
  u32 rows = 0;  // rows drawn so far; the pages CPU writes are checked against
  GpuImage colour;
  GpuImage scratchDepth;  // bound when a draw neither tests nor writes depth
  GpuImage feedback;      // the sampled copy read by draws that read their destination
  GpuImage msaa;          // drawn with more than one sample
  bool msaaNewer = false;      // `msaa` holds draws `colour` lacks
  bool msaaNeedsInit = false;  // `colour` was loaded: `msaa` is filled from it before the next draw
  bool needsReload = true;
  u32 overwriteRows = 0;  // rows the first pending draw replaces whole; the flush loads none of them
  // Without needsReload: rows [staleFirst, staleEnd) the CPU rewrote, whole
  // page rows, reloaded alone before the next draw.
  u32 staleFirst = 0, staleEnd = 0;
  u64 drawStamp = 0, syncStamp = 0;
  // While drawStamp > syncStamp: the pages those draws may have changed.
  u64 drawnPages[8] = {};
  std::vector<u32> loaded;
  TargetGuide guide;
  // While drawStamp > syncStamp: the units those draws cover.
  UnitOwnership units;
  // Without needsReload: rectangles the local-memory side rewrote in the
  // target's own layout, reloaded alone before the next draw.
  std::vector<PixelRect> staleRects;
};

// The GPU copy of one Z buffer (D32 float, scaled as the frame); `loaded`
// as for RenderTarget at GS resolution. With more than one sample `depth`
// is multisampled and `single` is what is loaded and read back.
struct DepthTarget {
  u32 page = 0, bufferWidth = 1;
  u8 psm = 0;
  u32 width = 0, height = 0;
  u32 rows = 0;
  GpuImage depth;
  GpuImage single;
  bool msaaNeedsInit = false;
  bool needsReload = true;
  u64 drawStamp = 0, syncStamp = 0;
  u64 drawnPages[8] = {};  // as for RenderTarget
  std::vector<float> loaded;
  u64 guideLink = ~0ull;  // key of the frame whose scene wrote it last (guide mode)
};

// What a cache entry holds: the content hash of the texels, the pack
// revision it was made under and the texture's own size (a pack image may
// have another), with `key` mixed from them.
struct TextureIdentity {
  u64 key = 0, hashLow = 0, hashHigh = 0, revision = 0;
  u32 width = 0, height = 0;
  bool operator==(const TextureIdentity&) const = default;
};

// One entry of the texture cache: a decoded texture on the GPU, keyed by
// its content. `staged` holds the batch's copy of the
// texels until the flush uploads it; the decoder's own buffer may change
// before then. The use marks say which command buffers may read `image`.
struct GpuTexture {
  GpuImage image;
  VkDescriptorSet set = VK_NULL_HANDLE;
  bool valid = false;
  TextureIdentity identity;
  u8 alphaMax = 0;  // largest texel alpha
  // A pack image, of any size and with its mip chain: sampled through the
  // draw's sampler over the texture's own coordinates.
  bool packImage = false;
  std::vector<u32> staged;
  u64 stamp = 0;        // the cache's use counter at the last use
  u64 usedBatch = 0;    // batch epoch of the last use
  u64 usedSerial = 0;   // serial of the frame context that last recorded a read
  u32 usedFrame = ~0u;  // that context's index
};

// One recorded draw: a vertex range and the state it is drawn with.
struct DrawBatch {
  u32 firstVertex = 0, vertexCount = 0;
  RenderTarget* target = nullptr;
  DepthTarget* depth = nullptr;  // null: the target's scratch depth
  GpuTexture* texture = nullptr;  // null: the white texture
  RenderTarget* textureTarget = nullptr;  // sampled instead of `texture`, in device pixels
  u8 sampler = 0;  // index into the samplers for a pack image, else 0
  bool needsDestination = false;  // reads the target through a copy taken just before
  PipelineKeyState key;
  GSDrawConstants constants;
  VkRect2D scissor{};
  u8 guideClass = 0;  // GuideClass bits, in guide mode only
};
