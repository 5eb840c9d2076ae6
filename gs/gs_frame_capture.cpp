// Set-up, backend swap, reset, display state and frame capture.
#include "gs/gs_front_end.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Keeps the pointers without taking ownership, so both blocks must outlive their use here. The
// backend gets its memory before reset, which calls into it.
void GSFrontEnd::initialize(u8* memory, u32 memorySize, u64* privileged) {
  localMemory = memory;
  localMemorySize = memorySize;
  privilegedRegisters = privileged;
  backend->attachLocalMemory(localMemory, localMemorySize);
  reset();
}

void GSFrontEnd::setBackend(std::unique_ptr<GSRasterBackend> newBackend) {
  if (!newBackend) throw std::invalid_argument("GS front end needs a backend");
  std::lock_guard<std::recursive_mutex> registers(registerMutex);
  std::lock_guard<std::mutex> backendLock(backendMutex);
  // Pending draws must reach local memory before it is copied, or the new renderer would start
  // without them.
  backend->flushDraws();
  backend->syncLocalMemory(4);
  if (localMemory && localMemorySize) {
    std::vector<u8> copy;
    backend->copyLocalMemory(copy);
    // The smaller of the two sizes bounds the copy, so a backend with a different memory size
    // cannot overrun localMemory.
    std::memcpy(localMemory, copy.data(), std::min<size_t>(localMemorySize, copy.size()));
  }
  // The old renderer is destroyed here, with both locks held, after its memory has been carried
  // over.
  backend = std::move(newBackend);
  backend->attachLocalMemory(localMemory, localMemorySize);
}

void GSFrontEnd::reset() {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  // Makes the cached draw state stale, so it cannot be reused with the cleared registers.
  registerGeneration.fetch_add(1);
  contexts[0] = contexts[1] = GSDrawContext{};
  prim = primRegister = prmodeRegister = GSPrimFields{};
  r = g = b = a = 0x80;
  q = 1.0f;
  s = t = 0;
  u = v = 0;
  fog = fcr = fcg = fcb = 0;
  prmodeCont = 1;
  pabe = 0;
  scanmsk = dimx = dthe = colclamp = 0;
  ta0 = aem = ta1 = 0;
  texClut = GSTexClutRecord{};
  transferRegs = GSTransferRegisters{};
  // Direction 3 is the GS value for no active transfer.
  xdir = 3;
  vertexCount = 0;
  vertexKickCount = 0;
  preferredSource = GSPreferredSource{};
  if (backend) {
    backend->flushDraws();
    backend->syncLocalMemory(4);
    backend->reset();
  }
  {
    // frameMutex is taken inside registerMutex, which follows the lock order.
    std::lock_guard<std::mutex> frame(frameMutex);
    capturedPixels.clear();
    capturedWidth = capturedHeight = displayFbp = sourceFbp = 0;
    preferred = 0;
    capturedValid = 0;
  }
  historyHead = historyCount = 0;
  historyNextSequence = 1;
  historyFrameIndex = 0;
  historyLastVBlank = ~u64(0);
  // Replaces the zeroed defaults with a 640 by 448 drawing area: fbw counts 64-pixel units, so 10
  // gives 640, and the scissor limits 639 and 447 are inclusive.
  for (GSDrawContext& c : contexts) {
    c.frame.fbw = 10;
    c.scax0 = 0;
    c.scax1 = 639;
    c.scay0 = 0;
    c.scay1 = 447;
    c.ofx = c.ofy = 0;
  }
}

GSDisplayState GSFrontEnd::getDisplayState() const {
  GSDisplayState st;
  if (!privilegedRegisters) return st;
  // One 64-bit slot per register, although the hardware spaces them 16 bytes apart: DISPFB1 at
  // offset 0x70 is slot 7.
  const u64* p = privilegedRegisters;
  st.pmode = p[0];
  st.smode2 = p[2];
  st.dispfb1 = p[7];
  st.display1 = p[8];
  st.dispfb2 = p[9];
  st.display2 = p[10];
  st.bgcolor = p[14];
  // The VBlank counter is loaded atomically because it may change during the read. atomic_ref
  // needs a non-const object, hence the cast, though nothing is written.
  st.vblankCount = std::atomic_ref<u64>(const_cast<u64&>(p[16])).load();
  st.frame1 = contexts[0].frame;
  st.frame2 = contexts[1].frame;
  st.preferred = preferredSource;
  return st;
}

bool GSFrontEnd::snapshotDisplayState(GSDisplayState& out) {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  if (!backend || !privilegedRegisters) return false;
  out = getDisplayState();
  return true;
}

// Works in stages so that registerMutex is not held during the slow readback: copy the display
// registers, read the image under backendMutex, publish it under frameMutex, then record history.
// Registers may change between stages; the image uses the copied ones.
void GSFrontEnd::captureDisplayFrame() {
  GSDisplayState state;
  {
    std::lock_guard<std::recursive_mutex> lock(registerMutex);
    if (!backend || !privilegedRegisters) {
      std::lock_guard<std::mutex> frame(frameMutex);
      capturedPixels.clear();
      capturedWidth = capturedHeight = 0;
      capturedValid = 0;
      return;
    }
    state = getDisplayState();
  }
  GSDisplayImage image;
  {
    std::lock_guard<std::mutex> lock(backendMutex);
    if (backend) {
      // Flush and sync come first so that the image includes draws still queued in the backend.
      backend->flushDraws();
      backend->syncLocalMemory(2);
      image = backend->readDisplayImage(state);
    }
  }
  const bool valid = !image.pixels.empty() && image.width && image.height;
  {
    std::lock_guard<std::mutex> frame(frameMutex);
    capturedPixels = std::move(image.pixels);
    capturedWidth = image.width;
    capturedHeight = image.height;
    displayFbp = image.displayedBase;
    sourceFbp = image.sourceBase;
    preferred = image.usedPreferredSource;
    capturedValid = valid ? 1 : 0;
  }
  if (valid) {
    // registerMutex comes before frameMutex in the lock order, so the entry is made after the
    // frame block has closed. Only image.pixels was moved from; the other fields are still valid.
    std::lock_guard<std::recursive_mutex> lock(registerMutex);
    if (!historyPaused) {
      GSHistoryEntry e = makeHistoryEntry(GSHistoryKind::PRESENT);
      e.displayFbp = image.displayedBase;
      e.sourceFbp = image.sourceBase;
      e.width = image.width;
      e.height = image.height;
      e.preferred = image.usedPreferredSource;
      pushHistoryEntry(e);
    }
  }
}

namespace {

// Repacks 2560-byte rows into width * 4-byte rows; false when a row does not fit.
bool repackRows(const std::vector<u8>& src, u32 width, u32 height, std::vector<u8>& out) {
  const size_t rowBytes = size_t(width) * 4;
  for (u32 i = 0; i < height; ++i) {
    // For a 512-pixel width a packed row is 2048 bytes, so row 1 moves from offset 2560 to 2048.
    const size_t from = size_t(i) * GS_CANVAS_STRIDE, to = size_t(i) * rowBytes;
    if (from + rowBytes > src.size() || to + rowBytes > out.size()) return false;
    std::memcpy(out.data() + to, src.data() + from, rowBytes);
  }
  return true;
}

}  // namespace

bool GSFrontEnd::copyCapturedFrame(std::vector<u8>& out, u32& width, u32& height, u32* outDisplayFbp,
                                   u32* outSourceFbp, u8* outPreferred) {
  std::lock_guard<std::mutex> frame(frameMutex);
  // Clears the outputs on failure, so a caller cannot mistake an earlier frame's size or bases for
  // this one's.
  auto fail = [&] {
    out.clear();
    width = height = 0;
    if (outDisplayFbp) *outDisplayFbp = 0;
    if (outSourceFbp) *outSourceFbp = 0;
    if (outPreferred) *outPreferred = 0;
    return false;
  };
  if (!capturedValid || capturedPixels.empty()) return fail();
  width = capturedWidth;
  height = capturedHeight;
  if (outDisplayFbp) *outDisplayFbp = displayFbp;
  if (outSourceFbp) *outSourceFbp = sourceFbp;
  if (outPreferred) *outPreferred = preferred;
  const size_t packed = size_t(width) * 4 * height;
  out.resize(packed);
  // An exact size match means the rows have no padding, as with 640 by 448: 640 * 4 * 448 =
  // 1146880 bytes.
  if (capturedPixels.size() == packed) {
    std::memcpy(out.data(), capturedPixels.data(), packed);
    return true;
  }
  if (!repackRows(capturedPixels, width, height, out)) return fail();
  return true;
}

// Lends the pixels to the consumer without copying them when they are already packed; scratch is
// used only for repacking. The pointer is good only during the call.
bool GSFrontEnd::readCapturedFrame(std::vector<u8>& scratch, const FrameConsumer& consumer) {
  std::lock_guard<std::mutex> frame(frameMutex);
  if (!capturedValid || capturedPixels.empty() || !capturedWidth || !capturedHeight) return false;
  const size_t packed = size_t(capturedWidth) * 4 * capturedHeight;
  const u8* pixels = capturedPixels.data();
  if (capturedPixels.size() != packed) {
    scratch.resize(packed);
    if (!repackRows(capturedPixels, capturedWidth, capturedHeight, scratch)) return false;
    pixels = scratch.data();
  }
  // frameMutex is held here, so the consumer must not call back into anything that takes it or
  // registerMutex.
  if (consumer) consumer(pixels, capturedWidth, capturedHeight, displayFbp, sourceFbp, preferred);
  return true;
}

bool GSFrontEnd::fillContextRect(int contextIndex, u32 rgba) {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  if (!backend) return false;
  // Any nonzero index selects the second context, so the array access stays in range.
  return backend->fillRect(contexts[contextIndex == 0 ? 0 : 1], rgba);
}
