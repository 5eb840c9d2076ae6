// "GCPU": the software backend's CLUT, CLUT bases, transfer state and any
// pending readback. Local memory travels elsewhere; caches are never saved.
#include "gs/gs_bytes.h"
#include "gs/gs_cpu_backend.h"

namespace {
constexpr u32 kGcpuVersion = 1;
constexpr u32 kMaxReadback = 0x4000000;
}  // namespace

// The field order and widths here are the format: loadState must read them in the same sequence,
// and a change to either needs a new kGcpuVersion.
void GSCpuBackend::saveState(std::vector<u8>& out) {
  std::lock_guard<std::mutex> lock(mutex);
  gs_bytes::Writer w(out);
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
  w.put<u64>(readbackPosition < readback.size() ? readback.size() - readbackPosition : 0);
  w.put<u32>(u32(readback.size()));
  w.put<u64>(readbackPosition);
  // Bytes already consumed are saved too, so readbackPosition still indexes the same buffer after
  // a load.
  w.bytes(readback.data(), readback.size());
}

bool GSCpuBackend::loadState(const u8* data, size_t bytes, size_t& offset) {
  gs_bytes::Reader r(data, bytes, offset);
  if (!r.tag("GCPU") || r.get<u32>() != kGcpuVersion) return false;
  // Everything is parsed into locals first, so a short or invalid chunk leaves the backend and
  // offset as they were.
  u16 newClut[512];
  for (u16& c : newClut) c = r.get<u16>();
  const u32 newCbp0 = r.get<u32>(), newCbp1 = r.get<u32>();
  GSTransferRegisters t;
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
  GSTransferStatus s;
  s.nextX = r.get<u32>();
  s.nextY = r.get<u32>();
  s.totalPixels = r.get<u32>();
  s.donePixels = r.get<u32>();
  s.direction = r.get<u32>();
  (void)r.get<u64>();  // remainingReadback follows from N and the position
  const u32 n = r.get<u32>();
  const u64 position = r.get<u64>();
  // position may equal n, meaning the readback is fully consumed. Rejecting larger values keeps n
  // - position from wrapping: n = 100 and position = 40 leave 60 bytes.
  if (!r.ok() || n > kMaxReadback || position > n) return false;
  const u8* payload = r.skip(n);
  if (!r.ok()) return false;
  std::vector<u8> newReadback(payload, payload + n);

  // Locked only once parsing has succeeded. As the lock is declared after newReadback, it is
  // released before the swapped-out buffer is freed.
  std::lock_guard<std::mutex> lock(mutex);
  std::memcpy(clut, newClut, sizeof clut);
  cbp0 = newCbp0;
  cbp1 = newCbp1;
  transfer = t;
  status = s;
  status.remainingReadback = n - position;
  readback.swap(newReadback);
  readbackPosition = position;
  partialPixelBytes = 0;
  // Runs after the new CLUT and registers are in place, because anything cached from the old state
  // no longer matches. The mutex is held here and is not recursive.
  runInvalidationSteps();
  offset = r.position();
  return true;
}
