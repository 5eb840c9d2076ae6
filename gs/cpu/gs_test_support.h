// Shared fixture pieces for the GS tests: an attached software backend and
// transfer helpers.
#pragma once

#include "gs/cpu/gs_cpu_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Gives tests a software backend attached to zero-filled local memory that lives as long as it
// does, with helpers for transfers. hostToLocal and localToHost only fill in register values, so
// nothing moves until they reach beginTransfer, which readBack calls itself.
struct AttachedBackend {
  // Declared before backend, so it is destroyed after it and the attached pointer stays valid
  // throughout.
  std::vector<u8> vram = std::vector<u8>(GS_LOCAL_MEMORY_BYTES, 0);
  std::unique_ptr<GSCpuBackend> backend = std::make_unique<GSCpuBackend>();
  AttachedBackend() { backend->attachLocalMemory(vram.data(), u32(vram.size())); }
  GSCpuBackend& operator*() { return *backend; }
  GSCpuBackend* operator->() { return backend.get(); }
};

inline GSTransferRegisters hostToLocal(u32 psm, u32 dbp, u32 dbw, u32 x, u32 y, u32 w, u32 h) {
  GSTransferRegisters r;
  r.dbp = dbp;
  r.dbw = u8(dbw);
  r.dpsm = u8(psm);
  r.dsax = u16(x);
  r.dsay = u16(y);
  r.rrw = u16(w);
  r.rrh = u16(h);
  r.xdir = 0;
  return r;
}

inline GSTransferRegisters localToHost(u32 psm, u32 sbp, u32 sbw, u32 x, u32 y, u32 w, u32 h) {
  GSTransferRegisters r;
  r.sbp = sbp;
  r.sbw = u8(sbw);
  r.spsm = u8(psm);
  r.ssax = u16(x);
  r.ssay = u16(y);
  r.rrw = u16(w);
  r.rrh = u16(h);
  r.xdir = 1;
  return r;
}

inline std::vector<u8> readBack(GSCpuBackend& b, const GSTransferRegisters& regs) {
  b.beginTransfer(regs);
  // beginTransfer has already gathered every byte, so the size is known here and one read drains
  // it.
  std::vector<u8> out(b.getTransferStatus().remainingReadback);
  if (!out.empty()) {
    EXPECT_EQ(b.readTransferData(out.data(), u32(out.size())), out.size());
  }
  return out;
}
