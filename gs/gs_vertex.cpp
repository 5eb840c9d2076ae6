// Vertex queue, primitive assembly and the preferred display source.
#include "gs/gs_front_end.h"

#include <algorithm>
#include <cmath>

namespace {

// Indexed by the primitive type. Strips and fans list the vertices their first primitive needs;
// type 7 draws nothing.
constexpr u8 kVerticesPerPrimitive[8] = {1, 2, 2, 3, 3, 3, 2, 0};

}  // namespace

void GSFrontEnd::fillDrawState(GSDrawState& st) const {
  st.context = contexts[prim.ctxt ? 1 : 0];
  st.prim = prim;
  st.ta0 = ta0;
  st.aem = aem;
  st.ta1 = ta1;
  st.cbw = texClut.cbw;
  st.cou = texClut.cou;
  st.cov = texClut.cov;
  st.pabe = pabe;
  st.scanmsk = scanmsk;
  st.dimx = dimx;
  st.dthe = dthe;
  st.colclamp = colclamp;
  st.fcr = fcr;
  st.fcg = fcg;
  st.fcb = fcb;
  // The size exponent is capped at 10, so a field value of 15 still gives 1024.
  st.textureWidth = u16(1u << std::min<u32>(st.context.tex0.tw, 10));
  st.textureHeight = u16(1u << std::min<u32>(st.context.tex0.th, 10));
  const u64 tex1 = st.context.tex1;
  const u32 mmin = u32((tex1 >> 6) & 7);
  // Set by bit 5 or by a mmin of 1 or of 4 and above: a tex1 of 0x40 has mmin 1 and gives 1, while
  // 0x80 has mmin 2 and gives 0.
  st.bilinear = (((tex1 >> 5) & 1) || mmin == 1 || mmin >= 4) ? 1 : 0;
}

void GSFrontEnd::buildPrimitive(GSPrimitiveRecord& record, int count) {
  record = GSPrimitiveRecord{};
  // An out-of-range count is clamped to 0 to 3, so neither the queue nor the record is overrun.
  const u32 n = u32(std::clamp(count, 0, 3));
  record.vertexCount = u8(n);
  for (u32 i = 0; i < n; ++i) record.vertices[i] = vertexQueue[i];
  fillDrawState(record.state);
}

// Counts the vertex just queued and, once the type has enough, draws and then shifts the queue.
// The shift also follows a non-drawing kick, so a strip continues past a skipped triangle.
void GSFrontEnd::kickVertex(bool drawingKick) {
  ++vertexCount;
  ++vertexKickCount;
  const u8 type = prim.type & 7;
  if (type == 7) {
    // Nothing is drawn; keep the count inside the queue so it stays saveable.
    vertexCount %= 6;
    return;
  }
  const u32 needed = kVerticesPerPrimitive[type];
  if (vertexCount < needed) return;
  if (drawingKick && backend) {
    const u64 generation = registerGeneration.load();
    // The draw state is rebuilt only after a register write that bumped the generation; vertices
    // in between share the cached copy.
    if (drawStateGeneration != generation) {
      fillDrawState(drawState);
      drawStateGeneration = generation;
    }
    kickRecord.vertexCount = u8(needed);
    for (u32 i = 0; i < needed; ++i) kickRecord.vertices[i] = vertexQueue[i];
    kickRecord.state = drawState;
    // Skipped when it could change nothing: there is no source to cancel and no sprite to set one.
    if (preferredSource.active || type == 6) updatePreferredSource(kickRecord);
    backend->drawPrimitive(kickRecord);
    if (!historyPaused) recordPrimitiveHistory(needed);
  }
  switch (type) {
    case 2:
      // Each strip keeps its latest vertices for the next primitive, a line strip one and a
      // triangle strip two. A fan keeps entry 0 as its centre and moves the newest vertex to entry
      // 1.
      vertexQueue[0] = vertexQueue[1];
      vertexCount = 1;
      break;
    case 4:
      vertexQueue[0] = vertexQueue[1];
      vertexQueue[1] = vertexQueue[2];
      vertexCount = 2;
      break;
    case 5:
      vertexQueue[1] = vertexQueue[2];
      vertexCount = 2;
      break;
    default: vertexCount = 0; break;
  }
}

// Drawing anything to the remembered frame cancels the source first. A sprite that covers the
// screen with a suitable blended texture can then set a new one, even in the same call.
void GSFrontEnd::updatePreferredSource(const GSPrimitiveRecord& record) {
  const GSDrawContext& c = record.state.context;
  if (preferredSource.active && c.frame.fbp == preferredSource.frameBase) preferredSource.active = 0;
  if (record.state.prim.type != 6 || record.vertexCount < 2) return;
  s64 xs[2], ys[2];
  for (int i = 0; i < 2; ++i) {
    // Converts to window pixels: x 2048 with ofx 32768 gives 2048 - 2048 = 0.
    xs[i] = s64(std::trunc(record.vertices[i].x)) - c.ofx / 16;
    ys[i] = s64(std::trunc(record.vertices[i].y)) - c.ofy / 16;
  }
  const s64 left = std::min(xs[0], xs[1]), top = std::min(ys[0], ys[1]);
  const s64 width = std::max<s64>(1, std::max(xs[0], xs[1]) - left);
  const s64 height = std::max<s64>(1, std::max(ys[0], ys[1]) - top);
  // Right and bottom are inclusive: corners at 0 and 640 give a right edge of 639, which just
  // passes the test below.
  const s64 right = left - 1 + width, bottom = top - 1 + height;
  const GSPrimFields& p = record.state.prim;
  const u32 fix = u32((c.alpha >> 32) & 0xFF);
  if (!(p.tme && p.abe && p.fst && p.ctxt == 1)) return;
  if (c.tex0.tbp0 == c.frame.fbp * 32) return;  // blocks against pages: the frame reading itself
  if ((c.alpha & 0xFF) != 0x64 || (fix != 0x60 && fix != 0x80)) return;
  if (left > 0 || top > 0 || right < 639 || bottom < 447) return;
  preferredSource.tbp0 = c.tex0.tbp0;
  preferredSource.tbw = c.tex0.tbw;
  preferredSource.psm = c.tex0.psm;
  preferredSource.zero = 0;
  preferredSource.frameBase = c.frame.fbp;
  preferredSource.active = 1;
}
