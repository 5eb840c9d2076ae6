// "GSFS": every front-end register, the vertex queue, the preferred source
// and the backend's own nested state. The whole blob is parsed and checked
// before anything is applied.
#include "savestate/state_bytes.h"
#include "gs/gs_front_end.h"

namespace {

// loadState accepts this number alone and refuses the blob before reading a field. The stream
// carries no field names or sizes, so a change in the order or width of what is written needs a
// new number, or old blobs would be read out of step.
constexpr u32 kGsfsVersion = 1;

void putPrim(savestate::ByteWriter& w, const GSPrimFields& p) {
  w.put<u8>(p.type);
  for (u8 f : {p.iip, p.tme, p.fge, p.abe, p.aa1, p.fst, p.ctxt, p.fix}) w.flag(f);
}

GSPrimFields getPrim(savestate::ByteReader& r) {
  GSPrimFields p;
  p.type = r.get<u8>();
  // The list holds addresses because a braced list of values would be a copy, and the flags read
  // would never reach p.
  for (u8* f : {&p.iip, &p.tme, &p.fge, &p.abe, &p.aa1, &p.fst, &p.ctxt, &p.fix}) *f = r.flag();
  // PRIM types run from 0 to 7. The parse still runs on after a failure here; loadState turns the
  // blob down later at its rd.ok() check.
  if (p.type > 7) r.fail();
  return p;
}

// Fields go out one at a time with an explicit width, so struct padding and member order stay out
// of the format. getContext must read the same widths in the same order.
void putContext(savestate::ByteWriter& w, const GSDrawContext& c) {
  w.put<u32>(c.frame.fbp);
  w.put<u32>(c.frame.fbw);
  w.put<u8>(c.frame.psm);
  w.put<u32>(c.frame.fbmsk);
  w.put<u16>(c.scax0);
  w.put<u16>(c.scax1);
  w.put<u16>(c.scay0);
  w.put<u16>(c.scay1);
  const GSTex0Record& t = c.tex0;
  w.put<u32>(t.tbp0);
  for (u8 f : {t.tbw, t.psm, t.tw, t.th, t.tcc, t.tfx}) w.put<u8>(f);
  w.put<u32>(t.cbp);
  for (u8 f : {t.cpsm, t.csm, t.csa, t.cld}) w.put<u8>(f);
  w.put<u16>(c.ofx);
  w.put<u16>(c.ofy);
  w.put<u32>(c.zbp);
  w.put<u8>(c.zpsm);
  w.flag(c.zmsk);
  for (u64 raw : {c.tex1, c.miptbp1, c.miptbp2, c.clamp, c.alpha, c.test, c.fba}) w.put<u64>(raw);
}

GSDrawContext getContext(savestate::ByteReader& r) {
  GSDrawContext c;
  c.frame.fbp = r.get<u32>();
  c.frame.fbw = r.get<u32>();
  c.frame.psm = r.get<u8>();
  c.frame.fbmsk = r.get<u32>();
  c.scax0 = r.get<u16>();
  c.scax1 = r.get<u16>();
  c.scay0 = r.get<u16>();
  c.scay1 = r.get<u16>();
  GSTex0Record& t = c.tex0;
  t.tbp0 = r.get<u32>();
  for (u8* f : {&t.tbw, &t.psm, &t.tw, &t.th, &t.tcc, &t.tfx}) *f = r.get<u8>();
  t.cbp = r.get<u32>();
  for (u8* f : {&t.cpsm, &t.csm, &t.csa, &t.cld}) *f = r.get<u8>();
  c.ofx = r.get<u16>();
  c.ofy = r.get<u16>();
  c.zbp = r.get<u32>();
  c.zpsm = r.get<u8>();
  c.zmsk = r.flag();
  for (u64* raw : {&c.tex1, &c.miptbp1, &c.miptbp2, &c.clamp, &c.alpha, &c.test, &c.fba}) *raw = r.get<u64>();
  return c;
}

void putVertex(savestate::ByteWriter& w, const GSVertex& v) {
  w.put<float>(v.x);
  w.put<float>(v.y);
  // Depth stays a double because a float cannot hold all 32-bit values: 4294967295 would come back
  // as 4294967296.
  w.put<double>(v.z);
  for (u8 c : {v.r, v.g, v.b, v.a}) w.put<u8>(c);
  w.put<float>(v.q);
  w.put<float>(v.s);
  w.put<float>(v.t);
  w.put<u16>(v.u);
  w.put<u16>(v.v);
  w.put<u8>(v.fog);
}

GSVertex getVertex(savestate::ByteReader& r) {
  GSVertex v;
  v.x = r.get<float>();
  v.y = r.get<float>();
  v.z = r.get<double>();
  for (u8* c : {&v.r, &v.g, &v.b, &v.a}) *c = r.get<u8>();
  v.q = r.get<float>();
  v.s = r.get<float>();
  v.t = r.get<float>();
  v.u = r.get<u16>();
  v.v = r.get<u16>();
  v.fog = r.get<u8>();
  return v;
}

// Everything the blob carries, parsed before it is applied.
struct FrontEndImage {
  GSDrawContext contexts[2];
  GSPrimFields prim, primRegister, prmodeRegister;
  u8 prmodeCont = 1, r = 0, g = 0, b = 0, a = 0;
  float q = 1, s = 0, t = 0;
  u16 u = 0, v = 0;
  u8 fog = 0, fcr = 0, fcg = 0, fcb = 0, pabe = 0;
  u64 scanmsk = 0, dimx = 0, dthe = 0, colclamp = 0;
  u8 ta0 = 0, aem = 0, ta1 = 0;
  GSTexClutRecord texClut;
  GSTransferRegisters transfer;
  u32 xdir = 3;
  GSVertex queue[6];
  u32 vertexCount = 0, vertexKickCount = 0;
  GSPreferredSource preferred;
  u32 lastDisplayBaseBytes = 0;
  u8 backendPresent = 0;
  // These are offsets into the caller's buffer, not a copy, so the nested block can be handed to
  // the backend in place once the rest has been checked.
  size_t backendStart = 0, backendEnd = 0;
};

}  // namespace

// Takes registerMutex before backendMutex, the same order as loadState; taking them the other way
// round in one of the two could deadlock.
void GSFrontEnd::saveState(std::vector<u8>& out) {
  std::lock_guard<std::recursive_mutex> registers(registerMutex);
  std::lock_guard<std::mutex> backendLock(backendMutex);
  std::vector<u8> backendBytes;
  // Pending draws are flushed and local memory is synced before the backend is asked for its
  // block, so work already submitted is not left out of it.
  backend->flushDraws();
  backend->syncLocalMemory(3);
  const u8 present = backend->saveState(backendBytes) ? 1 : 0;
  savestate::ByteWriter w(out);
  w.tag("GSFS");
  w.put<u32>(kGsfsVersion);
  putContext(w, contexts[0]);
  putContext(w, contexts[1]);
  putPrim(w, prim);
  // The effective prim cannot replace the two source registers: a later PRMODECONT write switches
  // between their attributes, so both must survive the round trip.
  putPrim(w, primRegister);
  putPrim(w, prmodeRegister);
  w.flag(prmodeCont);
  for (u8 c : {r, g, b, a}) w.put<u8>(c);
  w.put<float>(q);
  w.put<float>(s);
  w.put<float>(t);
  w.put<u16>(u);
  w.put<u16>(v);
  for (u8 c : {fog, fcr, fcg, fcb}) w.put<u8>(c);
  w.flag(pabe);
  for (u64 raw : {scanmsk, dimx, dthe, colclamp}) w.put<u64>(raw);
  w.put<u8>(ta0);
  w.flag(aem);
  w.put<u8>(ta1);
  w.put<u8>(texClut.cbw);
  w.put<u8>(texClut.cou);
  w.put<u16>(texClut.cov);
  const GSTransferRegisters& x = transferRegs;
  w.put<u32>(x.sbp);
  w.put<u8>(x.sbw);
  w.put<u8>(x.spsm);
  w.put<u32>(x.dbp);
  w.put<u8>(x.dbw);
  w.put<u8>(x.dpsm);
  for (u16 c : {x.ssax, x.ssay, x.dsax, x.dsay}) w.put<u16>(c);
  w.put<u8>(x.dir);
  w.put<u16>(x.rrw);
  w.put<u16>(x.rrh);
  // This is the front end's own xdir. The member of the same name inside transferRegs is not
  // written, and loadState gives it a fixed value.
  w.put<u32>(xdir);
  for (const GSVertex& vx : vertexQueue) putVertex(w, vx);
  w.put<u32>(vertexCount);
  w.put<u32>(vertexKickCount);
  w.put<u32>(preferredSource.tbp0);
  w.put<u32>(preferredSource.tbw);
  w.put<u8>(preferredSource.psm);
  w.put<u32>(preferredSource.zero);
  w.put<u32>(preferredSource.frameBase);
  w.flag(preferredSource.active);
  w.put<u32>(lastDisplayBaseBytes);
  w.flag(present);
  // The length is written even when present is 0, so the loader can step over the block without
  // knowing its layout.
  w.put<u32>(u32(backendBytes.size()));
  w.bytes(backendBytes.data(), backendBytes.size());
}

// Parses into a local image, then lets the backend accept or refuse its block, and assigns members
// last. On false, the registers and position are as they were; on true, position is just past the
// blob.
bool GSFrontEnd::loadState(const u8* data, u64 size, u64& position) {
  if (!data) return false;
  savestate::ByteReader rd(data, size_t(size), size_t(position));
  FrontEndImage im;
  if (!rd.tag("GSFS") || rd.get<u32>() != kGsfsVersion) return false;
  im.contexts[0] = getContext(rd);
  im.contexts[1] = getContext(rd);
  im.prim = getPrim(rd);
  im.primRegister = getPrim(rd);
  im.prmodeRegister = getPrim(rd);
  im.prmodeCont = rd.flag();
  for (u8* c : {&im.r, &im.g, &im.b, &im.a}) *c = rd.get<u8>();
  im.q = rd.get<float>();
  im.s = rd.get<float>();
  im.t = rd.get<float>();
  im.u = rd.get<u16>();
  im.v = rd.get<u16>();
  for (u8* c : {&im.fog, &im.fcr, &im.fcg, &im.fcb}) *c = rd.get<u8>();
  im.pabe = rd.flag();
  for (u64* raw : {&im.scanmsk, &im.dimx, &im.dthe, &im.colclamp}) *raw = rd.get<u64>();
  im.ta0 = rd.get<u8>();
  im.aem = rd.flag();
  im.ta1 = rd.get<u8>();
  im.texClut.cbw = rd.get<u8>();
  im.texClut.cou = rd.get<u8>();
  im.texClut.cov = rd.get<u16>();
  GSTransferRegisters& x = im.transfer;
  x.sbp = rd.get<u32>();
  x.sbw = rd.get<u8>();
  x.spsm = rd.get<u8>();
  x.dbp = rd.get<u32>();
  x.dbw = rd.get<u8>();
  x.dpsm = rd.get<u8>();
  for (u16* c : {&x.ssax, &x.ssay, &x.dsax, &x.dsay}) *c = rd.get<u16>();
  x.dir = rd.get<u8>();
  x.rrw = rd.get<u16>();
  x.rrh = rd.get<u16>();
  im.xdir = rd.get<u32>();
  for (GSVertex& vx : im.queue) vx = getVertex(rd);
  im.vertexCount = rd.get<u32>();
  im.vertexKickCount = rd.get<u32>();
  im.preferred.tbp0 = rd.get<u32>();
  im.preferred.tbw = rd.get<u32>();
  im.preferred.psm = rd.get<u8>();
  im.preferred.zero = rd.get<u32>();
  im.preferred.frameBase = rd.get<u32>();
  im.preferred.active = rd.flag();
  im.lastDisplayBaseBytes = rd.get<u32>();
  im.backendPresent = rd.flag();
  const u32 length = rd.get<u32>();
  // The reads above are not checked one by one. This test catches a failure in any of them, and it
  // must come before length is used.
  if (!rd.ok() || im.vertexCount > 6) return false;
  im.backendStart = rd.position();
  if (!rd.skip(length)) return false;
  // For example, a block of 200 bytes starting at offset 1000 gives backendStart 1000 and
  // backendEnd 1200.
  im.backendEnd = rd.position();

  std::lock_guard<std::recursive_mutex> registers(registerMutex);
  std::lock_guard<std::mutex> backendLock(backendMutex);
  // The backend refuses a bad block before changing anything, so a refused
  // blob leaves the backend untouched as well.
  GSStateLoad backendLoad = GSStateLoad::NotKept;
  if (im.backendPresent) {
    // The backend advances a local offset and is given backendEnd as its size, so it sees no data
    // that follows the blob, and the caller's position does not depend on how much it consumed.
    size_t at = im.backendStart;
    backendLoad = backend->loadState(data, im.backendEnd, at);
    if (backendLoad == GSStateLoad::Refused) return false;
  }
  contexts[0] = im.contexts[0];
  contexts[1] = im.contexts[1];
  prim = im.prim;
  primRegister = im.primRegister;
  prmodeRegister = im.prmodeRegister;
  prmodeCont = im.prmodeCont;
  r = im.r;
  g = im.g;
  b = im.b;
  a = im.a;
  q = im.q;
  s = im.s;
  t = im.t;
  u = im.u;
  v = im.v;
  fog = im.fog;
  fcr = im.fcr;
  fcg = im.fcg;
  fcb = im.fcb;
  pabe = im.pabe;
  scanmsk = im.scanmsk;
  dimx = im.dimx;
  dthe = im.dthe;
  colclamp = im.colclamp;
  ta0 = im.ta0;
  aem = im.aem;
  ta1 = im.ta1;
  texClut = im.texClut;
  transferRegs = im.transfer;
  // The blob has no value for this member, so it is set to 3 rather than left at whatever the
  // parsed record started with.
  transferRegs.xdir = 3;
  xdir = im.xdir;
  std::copy(std::begin(im.queue), std::end(im.queue), vertexQueue);
  vertexCount = im.vertexCount;
  vertexKickCount = im.vertexKickCount;
  preferredSource = im.preferred;
  lastDisplayBaseBytes = im.lastDisplayBaseBytes;
  {
    // The captured picture predates the load, so it is dropped under its own lock and readers get
    // no frame until the next capture. The member preferred cleared here belongs to that picture;
    // preferredSource, restored above, is separate.
    std::lock_guard<std::mutex> frame(frameMutex);
    capturedPixels.clear();
    capturedWidth = capturedHeight = displayFbp = sourceFbp = 0;
    preferred = 0;
    capturedValid = 0;
  }
  // The members were assigned directly, without register writes, so the generation must be raised
  // here or the next draw could reuse state cached from before the load.
  registerGeneration.fetch_add(1);
  // Without a loaded block the backend still holds caches from before the load, which need not
  // match the restored registers.
  if (backendLoad != GSStateLoad::Loaded) backend->invalidateCaches();
  position = im.backendEnd;
  return true;
}
