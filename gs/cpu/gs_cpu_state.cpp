// "GCPU": the software backend's CLUT, CLUT bases, transfer state and any
// pending readback. Local memory travels elsewhere; caches are never saved.
#include "savestate/state_bytes.h"
#include "gs/cpu/gs_cpu_backend.h"

namespace {
constexpr u32 kGcpuVersion = 1;
// Largest readback a block may declare, 64 MiB; parseGcpu refuses more before it steps over the
// bytes.
constexpr u32 kMaxReadback = 0x4000000;
}  // namespace

// The order and widths of these writes are the format: parseGcpu reads the same sequence, so a
// change on one side needs the same change on the other. The whole readback buffer is written,
// consumed bytes included, with the position beside it.
bool GSCpuBackend::saveState(std::vector<u8>& out) {
  std::lock_guard<std::mutex> lock(mutex);
  savestate::ByteWriter w(out);
  w.tag("GCPU");
  w.put<u32>(kGcpuVersion);
  for (u16 c : clut) w.put<u16>(c);
  w.put<u32>(cbp0);
  w.put<u32>(cbp1);
  w.put<u32>(transfer.sbp);
  w.put<u8>(transfer.sbw);
  w.put<u8>(transfer.spsm);
  w.put<u32>(transfer.dbp);
  w.put<u8>(transfer.dbw);
  w.put<u8>(transfer.dpsm);
  w.put<u16>(transfer.ssax);
  w.put<u16>(transfer.ssay);
  w.put<u16>(transfer.dsax);
  w.put<u16>(transfer.dsay);
  w.put<u8>(transfer.dir);
  w.put<u16>(transfer.rrw);
  w.put<u16>(transfer.rrh);
  w.put<u32>(transfer.xdir);
  w.put<u32>(status.nextX);
  w.put<u32>(status.nextY);
  w.put<u32>(status.totalPixels);
  w.put<u32>(status.donePixels);
  w.put<u32>(status.direction);
  // Bytes still unread: a 100-byte readback at position 40 stores 60.
  w.put<u64>(readbackPosition < readback.size() ? readback.size() - readbackPosition : 0);
  w.put<u32>(u32(readback.size()));
  w.put<u64>(readbackPosition);
  w.bytes(readback.data(), readback.size());
  return true;
}

namespace {

// A parsed block; the readback bytes stay in the caller's buffer. The block
// must end where the caller's bytes end.
struct GcpuImage {
  u16 clut[512];
  u32 cbp0 = 0, cbp1 = 0;
  GSTransferRegisters transfer;
  GSTransferStatus status;
  const u8* readback = nullptr;
  u32 readbackSize = 0;
  u64 position = 0;
  size_t end = 0;
};

// Fills only im, so a false result leaves any backend untouched. im.readback points into data and
// is valid only as long as that buffer.
bool parseGcpu(const u8* data, size_t bytes, size_t offset, GcpuImage& im) {
  savestate::ByteReader r(data, bytes, offset);
  if (!r.tag("GCPU") || r.get<u32>() != kGcpuVersion) return false;
  for (u16& c : im.clut) c = r.get<u16>();
  im.cbp0 = r.get<u32>();
  im.cbp1 = r.get<u32>();
  GSTransferRegisters& t = im.transfer;
  t.sbp = r.get<u32>();
  t.sbw = r.get<u8>();
  t.spsm = r.get<u8>();
  t.dbp = r.get<u32>();
  t.dbw = r.get<u8>();
  t.dpsm = r.get<u8>();
  t.ssax = r.get<u16>();
  t.ssay = r.get<u16>();
  t.dsax = r.get<u16>();
  t.dsay = r.get<u16>();
  t.dir = r.get<u8>();
  t.rrw = r.get<u16>();
  t.rrh = r.get<u16>();
  t.xdir = r.get<u32>();
  GSTransferStatus& s = im.status;
  s.nextX = r.get<u32>();
  s.nextY = r.get<u32>();
  s.totalPixels = r.get<u32>();
  s.donePixels = r.get<u32>();
  s.direction = r.get<u32>();
  (void)r.get<u64>();  // remainingReadback follows from N and the position
  im.readbackSize = r.get<u32>();
  im.position = r.get<u64>();
  // A position equal to the size is accepted; it is a readback that has been read to its end.
  if (!r.ok() || im.readbackSize > kMaxReadback || im.position > im.readbackSize) return false;
  im.readback = r.skip(im.readbackSize);
  if (!r.ok() || r.position() != bytes) return false;
  im.end = r.position();
  return true;
}

}  // namespace

bool GSCpuBackend::validateState(const u8* data, size_t bytes, size_t offset) {
  GcpuImage im;
  return parseGcpu(data, bytes, offset, im);
}

GSStateLoad GSCpuBackend::loadState(const u8* data, size_t bytes, size_t& offset) {
  GcpuImage im;
  if (!parseGcpu(data, bytes, offset, im)) return GSStateLoad::Refused;
  // Copied before the lock is taken and before any member changes, so a failed allocation leaves
  // the backend and offset as they were, just as a refused block does.
  std::vector<u8> newReadback(im.readback, im.readback + im.readbackSize);
  std::lock_guard<std::mutex> lock(mutex);
  std::memcpy(clut, im.clut, sizeof clut);
  cbp0 = im.cbp0;
  cbp1 = im.cbp1;
  transfer = im.transfer;
  status = im.status;
  status.remainingReadback = im.readbackSize - im.position;
  readback.swap(newReadback);
  readbackPosition = im.position;
  // The start of a split pixel belongs to the transfer being replaced and must not be joined to
  // the next image bytes.
  partialPixelBytes = 0;
  // The CLUT was overwritten directly, so what was cached from the old one can no longer be used.
  runInvalidationSteps();
  offset = im.end;
  return GSStateLoad::Loaded;
}
