// Test fixture for the VIF interpreters: memories, register record and
// recording doubles for the GIF paths and the VU1 callbacks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vu/vif/vif.h"

namespace halx::vu {

// The constructor's submitPath2 callback copies the bytes into this vector, so a recorded packet
// stays valid after the stream that carried it is gone.
struct Path2Packet {
  std::vector<u8> bytes;
  bool hl;
};

// Builds a VIF code stream.
struct VifStream {
  VifStream() { bytes.reserve(4096); }
  std::vector<u8> bytes;
  // Packs one code word: irq in bit 31, cmd from bit 24, num in bits 16 to 23 and imm in the low
  // half. num is cut to 8 bits, so 256 is stored as 0, which UNPACK reads back as 256.
  VifStream& code(u32 cmd, u32 num = 0, u32 imm = 0, bool irq = false) {
    return word((irq ? 0x80000000u : 0) | (cmd << 24) | ((num & 0xFF) << 16) | (imm & 0xFFFF));
  }
  VifStream& word(u32 w) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<u8>(w >> (8 * k)));
    return *this;
  }
  VifStream& halves(std::initializer_list<u16> hs) {
    for (u16 h : hs) {
      bytes.push_back(static_cast<u8>(h));
      bytes.push_back(static_cast<u8>(h >> 8));
    }
    return *this;
  }
  VifStream& raw(std::initializer_list<u8> bs) {
    bytes.insert(bytes.end(), bs);
    return *this;
  }
  // GIF tag quadword.
  VifStream& gifTag(u32 nloop, bool eop, u32 flg, u32 nreg) {
    // nloop fills the bits below 15, so a value above 0x7FFF would spill into the EOP bit. nreg
    // sits in the top four bits, so 16 shifts out and is stored as 0.
    u64 lo = nloop | (u64(eop) << 15) | (u64(flg) << 58) | (u64(nreg) << 60);
    word(static_cast<u32>(lo)).word(static_cast<u32>(lo >> 32)).word(0).word(0);
    return *this;
  }
  VifStream& quads(u32 n, u32 value) {
    // Each quadword holds one value in all four words, one higher than the quadword before:
    // quads(2, 7) gives 7 7 7 7, then 8 8 8 8.
    for (u32 k = 0; k < 4 * n; ++k) word(value + k / 4);
    return *this;
  }
};

struct VifRig {
  // vif1 only sets the memory sizes, 16 KiB or 4 KiB. Both interpreters are built either way and
  // share one host record, so a test must call the run method that matches the flag.
  explicit VifRig(bool vif1 = true)
      : micro(vif1 ? 16384 : 4096), data(vif1 ? 16384 : 4096) {
    VifHost h;
    // The host points into this object and the lambdas capture it, so the rig has to stay where it
    // was built. Its atomic member already prevents copying and moving.
    h.regs = regs;
    h.microMemory = micro.data();
    h.dataMemory = data.data();
    h.microGeneration = &generation;
    h.mskPath3 = &mskPath3;
    h.submitPath2 = [this](const u8* d, u32 n, bool hl) { path2.push_back({std::vector<u8>(d, d + n), hl}); };
    h.flushPath3 = [this] { ++path3Flushes; };
    h.vu1Start = [this](u32 s, u32 t, u32 it) { starts.push_back({s, t, it}); };
    h.vu1Continue = [this](u32 t, u32 it) { continues.push_back({t, it}); };
    h.vu1Finish = [this] { ++finishes; };
    h.vu0Start = [this](u32 s, u32 it) { vu0Starts.push_back({s, it}); };
    h.vu0Continue = [this](u32 it) { vu0Starts.push_back({~0u, it}); };
    vif1p = std::make_unique<Vif1Interpreter>(h);
    vif0p = std::make_unique<Vif0Interpreter>(h);
  }
  void run1(const VifStream& s) { vif1p->runVif1Commands(s.bytes.data(), static_cast<u32>(s.bytes.size())); }
  void run0(const VifStream& s) { vif0p->runVif0Commands(s.bytes.data(), static_cast<u32>(s.bytes.size())); }
  // Delivers the stream in pieces of `piece` bytes, as FIFO stores or split DMA would.
  void run1Pieces(const VifStream& s, u32 piece) {
    // The last piece is cut to what is left. piece must not be 0, or the position never advances.
    for (size_t at = 0; at < s.bytes.size(); at += piece)
      vif1p->runVif1Commands(s.bytes.data() + at, static_cast<u32>(std::min<size_t>(piece, s.bytes.size() - at)));
  }
  void run0Pieces(const VifStream& s, u32 piece) {
    for (size_t at = 0; at < s.bytes.size(); at += piece)
      vif0p->runVif0Commands(s.bytes.data() + at, static_cast<u32>(std::min<size_t>(piece, s.bytes.size() - at)));
  }
  // qw is not checked: it must stay below 1024 for a VIF1 rig and below 256 for a VIF0 rig.
  Vec4 quad(u32 qw) const {
    Vec4 v;
    std::memcpy(v.lane, data.data() + qw * 16, 16);
    return v;
  }
  void setQuad(u32 qw, Vec4 v) { std::memcpy(data.data() + qw * 16, v.lane, 16); }

  // Tests set registers here directly before running a stream and read MARK and ROW back from it
  // afterwards.
  u32 regs[kVifRegCount] = {};
  std::vector<u8> micro, data;
  std::atomic<u64> generation{1};
  u8 mskPath3 = 0;
  std::vector<Path2Packet> path2;
  int path3Flushes = 0, finishes = 0;
  std::vector<std::array<u32, 3>> starts;
  std::vector<std::array<u32, 2>> vu0Starts;  // start ~0: a continue
  std::vector<std::array<u32, 2>> continues;
  // Declared after the memories and registers they work on, so they are destroyed first.
  std::unique_ptr<Vif1Interpreter> vif1p;
  std::unique_ptr<Vif0Interpreter> vif0p;
};

}  // namespace halx::vu
