// The GS history ring the debugger shows: GIF tags, register writes, draws,
// transfer starts and captured pictures, each with the current draw state.
#include "gs/gs_front_end.h"

#include <algorithm>

// Takes the draw state from the context that prim.ctxt selects. The sequence number, vblank count
// and frame index are not filled here, because pushHistoryEntry stamps them when the entry is
// stored.
GSHistoryEntry GSFrontEnd::makeHistoryEntry(GSHistoryKind kind) {
  GSHistoryEntry e;
  e.kind = kind;
  e.prim = prim;
  const GSDrawContext& c = contexts[prim.ctxt ? 1 : 0];
  e.frame = c.frame;
  e.zbp = c.zbp;
  e.zpsm = c.zpsm;
  e.zmsk = c.zmsk;
  e.tex0 = c.tex0;
  e.scax0 = c.scax0;
  e.scax1 = c.scax1;
  e.scay0 = c.scay0;
  e.scay1 = c.scay1;
  e.test = c.test;
  e.alpha = c.alpha;
  e.transfer = transferRegs;
  e.transfer.xdir = xdir;
  if (backend) {
    const GSTransferStatus st = backend->getTransferStatus();
    e.transferDir = st.direction;
    e.transferTotal = st.totalPixels;
  }
  return e;
}

// Takes no lock itself, while copyHistory and clearHistory touch the same ring under
// registerMutex, so the caller needs to hold it. A paused ring drops the entry before a sequence
// number is spent, so a pause leaves no gap in the numbers.
void GSFrontEnd::pushHistoryEntry(GSHistoryEntry e) {
  if (historyPaused) return;
  const u64 vblank = privilegedRegisters ? std::atomic_ref<u64>(privilegedRegisters[16]).load() : 0;
  // All ones marks a cleared history, so the first entry adopts the count without starting a new
  // frame. Later the index grows by one per observed change, not by the difference: entries at
  // vblank 10 and then 13 land in frames 0 and 1.
  if (historyLastVBlank == ~u64(0)) {
    historyLastVBlank = vblank;
  } else if (vblank != historyLastVBlank) {
    ++historyFrameIndex;
    historyLastVBlank = vblank;
  }
  e.sequence = historyNextSequence++;
  e.vblank = vblank;
  e.frameIndex = historyFrameIndex;
  history[historyHead] = e;
  // historyHead is the slot of the next write. Once the ring is full that slot holds the oldest
  // entry, which the next push replaces.
  historyHead = (historyHead + 1) % GS_HISTORY_SIZE;
  historyCount = std::min(historyCount + 1, GS_HISTORY_SIZE);
}

void GSFrontEnd::recordHistoryEntry(u32 packetSize, u32 nloop, u8 flg, u8 nreg) {
  GSHistoryEntry e = makeHistoryEntry(GSHistoryKind::GIF);
  e.packetSize = packetSize;
  e.nloop = nloop;
  e.flg = flg;
  e.nreg = std::min<u8>(nreg, 16);
  pushHistoryEntry(e);
}

// A count of 0 is dropped because vertexQueue[0] seeds the bounds. vertexCount keeps the full
// count, but the bounds cover at most the first six vertices.
void GSFrontEnd::recordPrimitiveHistory(u32 count) {
  if (historyPaused || count < 1) return;
  GSHistoryEntry e = makeHistoryEntry(GSHistoryKind::DRAW);
  e.vertexCount = count;
  const GSVertex& first = vertexQueue[0];
  e.minX = e.maxX = first.x;
  e.minY = e.maxY = first.y;
  e.minZ = e.maxZ = first.z;
  e.minA = e.maxA = first.a;
  for (u32 i = 1; i < std::min<u32>(count, 6); ++i) {
    const GSVertex& vx = vertexQueue[i];
    e.minX = std::min(e.minX, vx.x);
    e.maxX = std::max(e.maxX, vx.x);
    e.minY = std::min(e.minY, vx.y);
    e.maxY = std::max(e.maxY, vx.y);
    e.minZ = std::min(e.minZ, vx.z);
    e.maxZ = std::max(e.maxZ, vx.z);
    e.minA = std::min(e.minA, vx.a);
    e.maxA = std::max(e.maxA, vx.a);
  }
  pushHistoryEntry(e);
}

void GSFrontEnd::recordTransferHistory() { pushHistoryEntry(makeHistoryEntry(GSHistoryKind::XFER)); }

void GSFrontEnd::clearHistory() {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  historyHead = historyCount = 0;
  historyNextSequence = 1;
  historyFrameIndex = 0;
  historyLastVBlank = ~u64(0);
}

std::vector<GSHistoryEntry> GSFrontEnd::copyHistory() {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  std::vector<GSHistoryEntry> out;
  out.reserve(historyCount);
  // Copies oldest first. In a full ring the start is historyHead itself; before that, head and
  // count rise together from 0, so the start is slot 0. Adding GS_HISTORY_SIZE first keeps the
  // unsigned difference from dropping below zero.
  for (u32 i = 0; i < historyCount; ++i)
    out.push_back(history[(historyHead + GS_HISTORY_SIZE - historyCount + i) % GS_HISTORY_SIZE]);
  return out;
}

bool GSFrontEnd::isHistoryPaused() {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  return historyPaused != 0;
}

void GSFrontEnd::setHistoryPaused(bool paused) {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  historyPaused = paused ? 1 : 0;
}

GSDebugSnapshot GSFrontEnd::debugSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(registerMutex);
  GSDebugSnapshot d;
  d.contexts[0] = contexts[0];
  d.contexts[1] = contexts[1];
  d.prim = prim;
  d.ta0 = ta0;
  d.aem = aem;
  d.ta1 = ta1;
  d.texClut = texClut;
  d.scanmsk = scanmsk;
  d.dimx = dimx;
  d.dthe = dthe;
  d.colclamp = colclamp;
  d.transfer = transferRegs;
  d.transfer.xdir = xdir;
  if (backend) {
    const GSTransferStatus st = backend->getTransferStatus();
    d.transferDirection = st.direction;
    d.transferNextX = st.nextX;
    d.transferNextY = st.nextY;
    d.transferTotal = st.totalPixels;
    d.transferDone = st.donePixels;
    d.localToHostPending = st.remainingReadback;
  }
  d.lastDisplayBaseBytes = lastDisplayBaseBytes;
  d.preferredSource = preferredSource;
  // frameMutex is taken while registerMutex is held. Code that needs both must lock in this order,
  // or two threads could deadlock.
  std::lock_guard<std::mutex> frame(frameMutex);
  d.capturedWidth = capturedWidth;
  d.capturedHeight = capturedHeight;
  d.displayFbp = displayFbp;
  d.sourceFbp = sourceFbp;
  d.preferred = preferred;
  d.capturedValid = capturedValid;
  return d;
}
