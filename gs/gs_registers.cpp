// GS register writes (A+D, REGLIST, PRE, the SDK's draw environment) and the
// PACKED decoder. Z is converted to double exactly on every path.
#include "gs/gs_front_end.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Copying the bytes reinterprets them without breaking the aliasing rules: 0x3F800000 becomes
// 1.0f.
float floatBits(u32 bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Replaces a Q of zero, negative zero or NaN with 1, so that a later division by Q stays defined.
// Infinities pass through unchanged.
float fixQ(float qf) { return (qf == 0.0f || std::isnan(qf)) ? 1.0f : qf; }

// The shifts work on the whole 64-bit value because th straddles the two halves: it takes bits 30
// to 33.
void decodeTex0(GSTex0Record& t, u64 v) {
  t.tbp0 = u32(v & 0x3FFF);
  t.tbw = u8((v >> 14) & 0x3F);
  t.psm = u8((v >> 20) & 0x3F);
  t.tw = u8((v >> 26) & 0xF);
  t.th = u8((v >> 30) & 0xF);
  t.tcc = u8((v >> 34) & 1);
  t.tfx = u8((v >> 35) & 3);
  t.cbp = u32((v >> 37) & 0x3FFF);
  t.cpsm = u8((v >> 51) & 0xF);
  t.csm = u8((v >> 55) & 1);
  t.csa = u8((v >> 56) & 0x1F);
  t.cld = u8((v >> 61) & 7);
}

// Replaces just the format and the CLUT fields. Base, width, size and texture function keep what
// the last 0x06 or 0x07 write gave this context.
void decodeTex2(GSTex0Record& t, u64 v) {
  t.psm = u8((v >> 20) & 0x3F);
  t.cbp = u32((v >> 37) & 0x3FFF);
  t.cpsm = u8((v >> 51) & 0xF);
  t.csm = u8((v >> 55) & 1);
  t.csa = u8((v >> 56) & 0x1F);
  t.cld = u8((v >> 61) & 7);
}

// Vertex attributes and kicks are left out, since kickVertex records a finished primitive itself.
// Image data through 0x54 is left out too.
bool recordsHistory(u8 address) {
  switch (address) {
    case 0x00: case 0x06: case 0x07: case 0x16: case 0x17: case 0x18: case 0x19: case 0x1C: case 0x3B:
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x47: case 0x48: case 0x4C: case 0x4D: case 0x4E:
    case 0x4F: case 0x50: case 0x51: case 0x52: case 0x53:
      return true;
    default:
      return false;
  }
}

// Lists the writes that leave the cached draw state valid: vertex attributes, kicks and image
// data. Any other address counts as a change, because a needless bump costs one rebuild while a
// missing one would make kickVertex draw with stale state.
bool bumpsGeneration(u8 address) {
  switch (address) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x0A: case 0x0C: case 0x0D: case 0x54:
      return false;
    default:
      return true;
  }
}

// Sets the bits in one indivisible step, so an atomic change made to the same word by another
// thread is not lost.
void atomicOr(u64& slot, u64 bits) { std::atomic_ref<u64>(slot).fetch_or(bits); }

}  // namespace

// Splits the layout shared by PRIM and PRMODE: 0x13 gives type 3 with tme set. PRMODE's type bits
// are decoded too, but the callers then overwrite prim.type with the one from primRegister.
void GSFrontEnd::applyPrimFields(GSPrimFields& f, u64 value) {
  f.type = u8(value & 7);
  f.iip = (value >> 3) & 1;
  f.tme = (value >> 4) & 1;
  f.fge = (value >> 5) & 1;
  f.abe = (value >> 6) & 1;
  f.aa1 = (value >> 7) & 1;
  f.fst = (value >> 8) & 1;
  f.ctxt = (value >> 9) & 1;
  f.fix = (value >> 10) & 1;
}

// Vertex attributes, PRIM and the vertex kicks.
void GSFrontEnd::writeVertexRegister(u8 address, u64 value) {
  switch (address) {
    case 0x00:
      applyPrimFields(primRegister, value);
      // With prmodeCont clear the attributes stay those of PRMODE and PRIM supplies the type
      // alone.
      if (prmodeCont) prim = primRegister;
      else prim.type = primRegister.type;
      // A PRIM write discards a half-built primitive, so the next vertex starts a new one.
      vertexCount = 0;
      vertexKickCount = 0;
      break;
    case 0x01:
      r = u8(value);
      g = u8(value >> 8);
      b = u8(value >> 16);
      a = u8(value >> 24);
      q = fixQ(floatBits(u32(value >> 32)));
      break;
    case 0x02:
      s = floatBits(u32(value));
      t = floatBits(u32(value >> 32));
      break;
    case 0x03:
      u = u16(value & 0x3FFF);
      v = u16((value >> 16) & 0x3FFF);
      break;
    case 0x04: case 0x0C:
      // X and Y are fixed point with 4 fraction bits: 0x0018 becomes 1.5. This layout has 24 bits
      // of Z and its own fog in the top byte. Address 0x0C queues the vertex without drawing.
      writeVertex(float(u32(value & 0xFFFF)) * 0.0625f, float(u32((value >> 16) & 0xFFFF)) * 0.0625f,
                  double((value >> 32) & 0xFFFFFF), u8(value >> 56));
      kickVertex(address == 0x04);
      break;
    case 0x05: case 0x0D:
      // All 32 upper bits are Z, so fog comes from the last value stored. A float would round a Z
      // such as 0xFFFFFFF1 to 4294967296.
      writeVertex(float(u32(value & 0xFFFF)) * 0.0625f, float(u32((value >> 16) & 0xFFFF)) * 0.0625f,
                  double(u32(value >> 32)), fog);
      kickVertex(address == 0x05);
      break;
    case 0x0A: fog = u8(value >> 56); break;
    default: break;
  }
}

// The registers of drawing context 1 or 2; false for any other address.
bool GSFrontEnd::writeContextRegister(u8 address, u64 value) {
  switch (address) {
    case 0x06: case 0x07: {
      // Register pairs sit at neighbouring addresses, so subtracting the first gives the context
      // index: 0x06 is 0 and 0x07 is 1.
      GSDrawContext& c = contexts[address - 0x06];
      decodeTex0(c.tex0, value);
      // The load is requested on each write, whatever cld holds, and uses texClut as it stands. A
      // 0x1C write must therefore come before the TEX0 write it is meant for.
      backend->loadClut(c.tex0, texClut);
      break;
    }
    case 0x08: case 0x09: contexts[address - 0x08].clamp = value; break;
    case 0x14: case 0x15: contexts[address - 0x14].tex1 = value; break;
    case 0x16: case 0x17: {
      GSDrawContext& c = contexts[address - 0x16];
      decodeTex2(c.tex0, value);
      // Passes the merged record, so the backend also sees the fields this write left alone.
      backend->loadClut(c.tex0, texClut);
      break;
    }
    case 0x18: case 0x19:
      // Kept in sixteenths of a pixel; updatePreferredSource divides by 16.
      contexts[address - 0x18].ofx = u16(value);
      contexts[address - 0x18].ofy = u16(value >> 32);
      break;
    case 0x34: case 0x35: contexts[address - 0x34].miptbp1 = value; break;
    case 0x36: case 0x37: contexts[address - 0x36].miptbp2 = value; break;
    case 0x40: case 0x41: {
      GSDrawContext& c = contexts[address - 0x40];
      c.scax0 = u16(value & 0x7FF);
      c.scax1 = u16((value >> 16) & 0x7FF);
      c.scay0 = u16((value >> 32) & 0x7FF);
      c.scay1 = u16((value >> 48) & 0x7FF);
      break;
    }
    case 0x42: case 0x43: contexts[address - 0x42].alpha = value; break;
    case 0x47: case 0x48: contexts[address - 0x47].test = value; break;
    case 0x4A: case 0x4B: contexts[address - 0x4A].fba = value; break;
    case 0x4C: case 0x4D: {
      GSFrameRecord& f = contexts[address - 0x4C].frame;
      f.fbp = u32(value & 0x1FF);
      f.fbw = u32((value >> 16) & 0x3F);
      f.psm = u8((value >> 24) & 0x3F);
      f.fbmsk = u32(value >> 32);
      break;
    }
    case 0x4E: case 0x4F: {
      GSDrawContext& c = contexts[address - 0x4E];
      c.zbp = u32(value & 0x1FF);
      // The register carries just the low four bits of the format. Adding 0x30 restores the full
      // value: 0xA becomes 0x3A, PSMZ16S.
      c.zpsm = u8(((value >> 24) & 0xF) + 0x30);
      c.zmsk = (value >> 32) & 1;
      break;
    }
    // Tells writeRegister to offer the address to writeModeRegister next.
    default: return false;
  }
  return true;
}

// Registers shared by both contexts: PRMODE, CLUT position, TEXA, fog
// colour, dithering, PABE and TEXFLUSH.
void GSFrontEnd::writeModeRegister(u8 address, u64 value) {
  switch (address) {
    case 0x1A:
      prmodeCont = value & 1;
      // Switches the attribute source at once, then puts PRIM's type back, since PRMODE never
      // decides the type.
      prim = prmodeCont ? primRegister : prmodeRegister;
      prim.type = primRegister.type;
      break;
    case 0x1B:
      applyPrimFields(prmodeRegister, value);
      // While prmodeCont is set the value is merely stored; it takes effect when a 0x1A write
      // clears the flag.
      if (!prmodeCont) {
        prim = prmodeRegister;
        prim.type = primRegister.type;
      }
      break;
    case 0x1C:
      texClut.cbw = u8(value & 0x3F);
      texClut.cou = u8((value >> 6) & 0x3F);
      texClut.cov = u16((value >> 12) & 0x3FF);
      break;
    case 0x22: scanmsk = value; break;
    case 0x3B:
      ta0 = u8(value);
      aem = (value >> 15) & 1;
      ta1 = u8(value >> 32);
      break;
    case 0x3D:
      fcr = u8(value);
      fcg = u8(value >> 8);
      fcb = u8(value >> 16);
      break;
    case 0x3F: backend->textureFlush(); break;
    case 0x44: dimx = value; break;
    case 0x45: dthe = value; break;
    case 0x46: colclamp = value; break;
    case 0x49: pabe = value & 1; break;
    default: break;
  }
}

// BITBLTBUF, TRXPOS, TRXREG, TRXDIR (which starts the transfer) and HWREG.
void GSFrontEnd::writeTransferRegister(u8 address, u64 value) {
  switch (address) {
    case 0x50:
      transferRegs.sbp = u32(value & 0x3FFF);
      transferRegs.sbw = u8((value >> 16) & 0x3F);
      transferRegs.spsm = u8((value >> 24) & 0x3F);
      transferRegs.dbp = u32((value >> 32) & 0x3FFF);
      transferRegs.dbw = u8((value >> 48) & 0x3F);
      transferRegs.dpsm = u8((value >> 56) & 0x3F);
      break;
    case 0x51:
      transferRegs.ssax = u16(value & 0x7FF);
      transferRegs.ssay = u16((value >> 16) & 0x7FF);
      transferRegs.dsax = u16((value >> 32) & 0x7FF);
      transferRegs.dsay = u16((value >> 48) & 0x7FF);
      transferRegs.dir = u8((value >> 59) & 3);
      break;
    case 0x52:
      transferRegs.rrw = u16(value & 0xFFF);
      transferRegs.rrh = u16((value >> 32) & 0xFFF);
      break;
    case 0x53: {
      xdir = u32(value & 3);
      // The direction goes into a copy, so transferRegs is unchanged and another 0x53 write can
      // start a transfer with the same rectangle.
      GSTransferRegisters regs = transferRegs;
      regs.xdir = xdir;
      backend->beginTransfer(regs);
      if (!historyPaused) recordTransferHistory();
      break;
    }
    case 0x54: {
      u8 bytes[8];
      std::memcpy(bytes, &value, 8);
      backend->writeImageData(bytes, 8);
      break;
    }
    default: break;
  }
}

// SIGNAL, FINISH, LABEL and the privileged registers the SDK writes
// through the GIF; without the privileged block only FINISH's flush remains.
void GSFrontEnd::writeSignalRegister(u8 address, u64 value) {
  // Draws are flushed before local memory is synced, and both happen before bit 1 is raised below.
  // Code that waits for that bit then finds the finished pixels in memory.
  if (address == 0x61) {
    backend->flushDraws();
    backend->syncLocalMemory(0);
  }
  if (!privilegedRegisters) return;
  switch (address) {
    case 0x59: privilegedRegisters[7] = value; break;
    case 0x5A: privilegedRegisters[8] = value; break;
    case 0x5B: privilegedRegisters[9] = value; break;
    case 0x5C: privilegedRegisters[10] = value; break;
    case 0x5F: privilegedRegisters[14] = value; break;
    case 0x60: {
      // Only the bits selected by mask are replaced. With an old id of 0x1234, id 0x00FF and mask
      // 0x0F0F, the result is 0x1030 | 0x000F = 0x103F. The upper half of the word belongs to
      // LABEL and is kept.
      const u64 id = value & 0xFFFFFFFFu, mask = value >> 32;
      u64& sig = privilegedRegisters[19];
      sig = (sig & 0xFFFFFFFF00000000ull) | (((sig & ~mask) | (id & mask)) & 0xFFFFFFFFu);
      // Raised after the id is merged, so the status bit does not announce an id that is still to
      // be written.
      atomicOr(privilegedRegisters[15], 1);
      break;
    }
    case 0x61: atomicOr(privilegedRegisters[15], 2); break;
    case 0x62: {
      const u64 id = value & 0xFFFFFFFFu, mask = value >> 32;
      u64& sig = privilegedRegisters[19];
      const u64 high = sig >> 32;
      // The same masked merge in the upper half, with the SIGNAL id below preserved. No status bit
      // is raised.
      sig = (sig & 0xFFFFFFFFu) | ((((high & ~mask) | (id & mask)) & 0xFFFFFFFFu) << 32);
      break;
    }
    default: break;
  }
}

// Dispatch runs from the vertex addresses to the upper ranges, and 0x59 must be tested before 0x50
// because the transfer branch has no upper bound. What remains is tried as a context register,
// then as a mode register, where an unknown address changes no field.
void GSFrontEnd::writeRegister(u8 address, u64 value) {
  if (address <= 0x05 || address == 0x0A || address == 0x0C || address == 0x0D) writeVertexRegister(address, value);
  else if (address >= 0x59) writeSignalRegister(address, value);
  else if (address >= 0x50) writeTransferRegister(address, value);
  else if (!writeContextRegister(address, value)) writeModeRegister(address, value);
  // Bumped after the fields have changed, so the next drawing kick sees a new number and rebuilds
  // its draw state from the new values.
  if (bumpsGeneration(address)) registerGeneration.fetch_add(1);
  if (!historyPaused && recordsHistory(address)) {
    GSHistoryEntry e = makeHistoryEntry(GSHistoryKind::REG);
    e.address = address;
    e.value = value;
    pushHistoryEntry(e);
  }
}

// Decodes one 128-bit PACKED item, given as two halves. Attributes and vertices are stored
// directly, skipping the generation and the history; the other registers go through writeRegister
// to get both.
void GSFrontEnd::writePackedRegister(u8 descriptor, u64 low, u64 high) {
  switch (descriptor & 0xF) {
    case 0x0: writeRegister(0x00, low & 0x7FF); break;
    case 0x1:
      // Q is untouched here: in this format it arrives with S and T under descriptor 0x2.
      r = u8(low);
      g = u8(low >> 32);
      b = u8(high);
      a = u8(high >> 32);
      break;
    case 0x2:
      s = floatBits(u32(low));
      t = floatBits(u32(low >> 32));
      q = fixQ(floatBits(u32(high)));
      break;
    case 0x3:
      u = u16(low & 0x3FFF);
      v = u16((low >> 32) & 0x3FFF);
      break;
    case 0x4: case 0xC: {
      // Y starts at bit 32 here, not at bit 16 as in the register form, and Z starts at bit 4 of
      // the upper half.
      writeVertex(float(u32(low & 0xFFFF)) * 0.0625f, float(u32((low >> 32) & 0xFFFF)) * 0.0625f,
                  double((high >> 4) & 0xFFFFFF), u8(high >> 36));
      // Bit 47 of the upper half suppresses the draw, as descriptor 0xC does. The vertex is still
      // queued and the strip or fan still advances.
      kickVertex(descriptor == 0x4 && !((high >> 47) & 1));
      break;
    }
    case 0x5: case 0xD: {
      writeVertex(float(u32(low & 0xFFFF)) * 0.0625f, float(u32((low >> 32) & 0xFFFF)) * 0.0625f,
                  double(u32(high)), fog);
      kickVertex(descriptor == 0x5 && !((high >> 47) & 1));
      break;
    }
    case 0x6: case 0x7: case 0x8: case 0x9: case 0xB: writeRegister(descriptor, low); break;
    case 0xA: fog = u8(high >> 36); break;
    // The lower half is the data and the low byte of the upper half is the register address, so
    // one item can reach any register.
    case 0xE: writeRegister(u8(high), low); break;
    default: break;
  }
}
