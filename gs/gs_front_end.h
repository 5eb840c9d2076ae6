// The emulated GS as the console sees it: the register file of both drawing
// contexts, GIF packet parsing, vertex kicks into the renderer, display
// capture and a history of GS activity for the debugger.
//
// Locks, always in this order: registerMutex (recursive; registers, GIF
// parsing, draws, history), backendMutex (backend swap, display readback,
// state save/load), frameMutex (the captured frame). No operation takes
// registerMutex while holding one of the other two.
#pragma once

#include "gs/gs_raster_backend.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

enum class GSHistoryKind : u8 { GIF = 0, REG = 1, DRAW = 2, XFER = 3, PRESENT = 4 };

struct GSHistoryEntry {
  u64 sequence = 0;
  u64 vblank = 0;
  u32 frameIndex = 0;
  GSHistoryKind kind = GSHistoryKind::REG;
  u8 address = 0;
  u64 value = 0;
  u32 packetSize = 0, nloop = 0;
  u8 flg = 0, nreg = 0;
  GSPrimFields prim;
  GSFrameRecord frame;
  u32 zbp = 0;
  u8 zpsm = 0, zmsk = 0;
  GSTex0Record tex0;
  u16 scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
  u64 test = 0, alpha = 0;
  u32 vertexCount = 0;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  double minZ = 0, maxZ = 0;
  u8 minA = 0, maxA = 0;
  GSTransferRegisters transfer;  // BITBLTBUF, TRXPOS, TRXREG (xdir unused)
  u32 transferDir = 3, transferTotal = 0;
  u32 displayFbp = 0, sourceFbp = 0, width = 0, height = 0;
  u8 preferred = 0;
};

struct GSDebugSnapshot {
  GSDrawContext contexts[2];
  GSPrimFields prim;
  u8 ta0 = 0, aem = 0, ta1 = 0;
  GSTexClutRecord texClut;
  u64 scanmsk = 0, dimx = 0, dthe = 0, colclamp = 0;
  GSTransferRegisters transfer;
  u32 transferDirection = 3, transferNextX = 0, transferNextY = 0, transferTotal = 0, transferDone = 0;
  u32 lastDisplayBaseBytes = 0;
  GSPreferredSource preferredSource;
  u32 capturedWidth = 0, capturedHeight = 0, displayFbp = 0, sourceFbp = 0;
  u8 preferred = 0, capturedValid = 0;
  u64 localToHostPending = 0;
};

constexpr u32 GS_HISTORY_SIZE = 512;

class GSFrontEnd {
 public:
  // The renderer is chosen by whoever binds the GS; a null one throws
  // std::invalid_argument (as does setBackend), so the front end always has one.
  explicit GSFrontEnd(std::unique_ptr<GSRasterBackend> renderer);
  ~GSFrontEnd();
  GSFrontEnd(const GSFrontEnd&) = delete;
  GSFrontEnd& operator=(const GSFrontEnd&) = delete;

  // --- packets and registers -------------------------------------------------
  void processGifPacket(const u8* data, u32 size);
  void writeRegister(u8 address, u64 value);  // caller holds registerMutex
  void writeRegisterLocked(u8 address, u64 value);
  void writePackedRegister(u8 descriptor, u64 low, u64 high);  // caller holds registerMutex

  // --- vertices and primitives (caller holds registerMutex) ------------------
  void kickVertex(bool drawingKick);
  void buildPrimitive(GSPrimitiveRecord& record, int count);
  void updatePreferredSource(const GSPrimitiveRecord& record);

  // --- set-up, display and capture --------------------------------------------
  void initialize(u8* localMemory, u32 size, u64* privilegedRegisters);
  // Swaps the renderer in; the old one's local memory is carried over.
  void setBackend(std::unique_ptr<GSRasterBackend> newBackend);
  void reset();
  GSDisplayState getDisplayState() const;  // caller holds registerMutex
  bool snapshotDisplayState(GSDisplayState& out);
  void captureDisplayFrame();
  bool copyCapturedFrame(std::vector<u8>& out, u32& width, u32& height, u32* displayFbp = nullptr,
                         u32* sourceFbp = nullptr, u8* preferred = nullptr);
  using FrameConsumer = std::function<void(const u8* pixels, u32 width, u32 height, u32 displayFbp, u32 sourceFbp,
                                           u8 preferred)>;
  bool readCapturedFrame(std::vector<u8>& scratch, const FrameConsumer& consumer);
  bool fillContextRect(int contextIndex, u32 rgba);

  // --- history ---------------------------------------------------------------
  void clearHistory();
  std::vector<GSHistoryEntry> copyHistory();
  bool isHistoryPaused();
  void setHistoryPaused(bool paused);
  GSDebugSnapshot debugSnapshot();

  // --- state chunk ------------------------------------------------------------
  void saveState(std::vector<u8>& out);
  bool loadState(const u8* data, u64 size, u64& position);

  GSRasterBackend* backendPointer() { return backend.get(); }

  // --- what the register file holds now (for the debugger and tests) ---------
  const GSDrawContext& drawContext(int index) const { return contexts[index & 1]; }
  const GSPrimFields& primitive() const { return prim; }
  // RGBAQ's colour (R, G, B, A) and Q.
  std::array<u8, 4> vertexColour() const { return {r, g, b, a}; }
  float vertexQ() const { return q; }
  u8 primModeControl() const { return prmodeCont; }
  u32 queuedVertices() const { return vertexCount; }
  u32 kickedVertices() const { return vertexKickCount; }
  const GSVertex& queuedVertex(u32 index) const { return vertexQueue[index % 6]; }
  const GSPreferredSource& preferredDisplaySource() const { return preferredSource; }
  // Bumped by every state-changing register write, reset and state load.
  u64 generation() const { return registerGeneration.load(); }
  // The pixels of the last captured frame.
  const std::vector<u8>& capturedFrame() const { return capturedPixels; }

  // GIF packet processing with VELQUOR_PROFILE: one packet's time counted,
  // and the time (microseconds) and packets since the last take.
  void countGifPacket(u64 micros) {
    gifProfileMicros.fetch_add(micros);
    gifProfileCalls.fetch_add(1);
  }
  struct GifProfile {
    u64 micros = 0, packets = 0;
  };
  GifProfile takeGifProfile() { return {gifProfileMicros.exchange(0), gifProfileCalls.exchange(0)}; }

 private:
  // --- register file ----------------------------------------------------------
  u8* localMemory = nullptr;
  u32 localMemorySize = 0;
  u64* privilegedRegisters = nullptr;
  std::recursive_mutex registerMutex;
  std::mutex backendMutex;
  std::mutex frameMutex;

  GSDrawContext contexts[2];
  GSPrimFields prim, primRegister, prmodeRegister;
  u8 r = 0x80, g = 0x80, b = 0x80, a = 0x80;
  float q = 1.0f, s = 0, t = 0;
  u16 u = 0, v = 0;
  u8 fog = 0, fcr = 0, fcg = 0, fcb = 0;
  u8 prmodeCont = 1, pabe = 0;
  u64 scanmsk = 0, dimx = 0, dthe = 0, colclamp = 0;
  u8 ta0 = 0, aem = 0, ta1 = 0;
  GSTexClutRecord texClut;
  GSTransferRegisters transferRegs;  // BITBLTBUF, TRXPOS, TRXREG; xdir below
  u32 xdir = 3;
  GSVertex vertexQueue[6];
  // Vertices since the last primitive or PRIM write (kept below 6 under
  // type 7) and since the last PRIM write or reset (wraps, never overflows).
  u32 vertexCount = 0;
  u32 vertexKickCount = 0;
  u32 lastDisplayBaseBytes = 0;
  GSPreferredSource preferredSource;

  std::vector<u8> capturedPixels;
  u32 capturedWidth = 0, capturedHeight = 0, displayFbp = 0, sourceFbp = 0;
  u8 preferred = 0, capturedValid = 0;

  std::array<GSHistoryEntry, GS_HISTORY_SIZE> history{};
  u32 historyHead = 0, historyCount = 0;
  u64 historyNextSequence = 1;
  u32 historyFrameIndex = 0;
  u64 historyLastVBlank = ~u64(0);
  u8 historyPaused = 1;

  std::unique_ptr<GSRasterBackend> backend;

  // Bumped by every state-changing register write, reset and state load;
  // the cached draw state below stays valid while it is unchanged.
  std::atomic<u64> registerGeneration{0};
  // GIF packet processing time (microseconds) and packets, with VELQUOR_PROFILE.
  std::atomic<u64> gifProfileMicros{0};
  std::atomic<u64> gifProfileCalls{0};

  // Draw state of the last drawing kick and the generation it was built at;
  // guarded by registerMutex like the registers it copies.
  GSDrawState drawState;
  u64 drawStateGeneration = ~u64(0);
  GSPrimitiveRecord kickRecord;
  // Vertices of the three batched stream shapes, reused between packets.
  std::vector<GSVertex> batchVertices[3];

  bool tryImageTransferPacket(const u8* data, u32 size);
  void uploadImage(u64 bitbltbuf, u64 trxpos, u64 trxreg, u64 trxdir, const u8* image, u32 bytes);
  void writeVertex(float x, float y, double z, u8 vertexFog);
  void applyPrimFields(GSPrimFields& fields, u64 value);
  // writeRegister by family: vertex attributes and kicks, a drawing
  // context's registers (false for other addresses), the shared modes,
  // transfers, and SIGNAL/FINISH/LABEL with the privileged block.
  void writeVertexRegister(u8 address, u64 value);
  bool writeContextRegister(u8 address, u64 value);
  void writeModeRegister(u8 address, u64 value);
  void writeTransferRegister(u8 address, u64 value);
  void writeSignalRegister(u8 address, u64 value);
  void fillDrawState(GSDrawState& state) const;
  GSHistoryEntry makeHistoryEntry(GSHistoryKind kind);
  void pushHistoryEntry(GSHistoryEntry entry);
  void recordHistoryEntry(u32 packetSize, u32 nloop, u8 flg, u8 nreg);
  void recordPrimitiveHistory(u32 count);
  void recordTransferHistory();
  // Batched triangle streams; false when the tag does not qualify.
  bool drawBatchedStream(const u8* data, u32 nloop, u32 nreg, const u8* descriptors);
};
