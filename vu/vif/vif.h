// VIF0 and VIF1 command interpreters. Guest memory owns one of each and
// forwards `runVif0Commands` / `runVif1Commands` to them; they reach the rest
// of the machine only through the host record.
#pragma once

#include <vector>

#include "vu/vif/vif_unpack.h"
#include "vu/vu_types.h"

namespace halx::vu {

struct VifHost {
  u32* regs = nullptr;  // the 23-word VIF register record
  u8* microMemory = nullptr;
  u8* dataMemory = nullptr;
  std::atomic<u64>* microGeneration = nullptr;
  // VIF1 only.
  u8* mskPath3 = nullptr;
  std::function<void(const u8* data, u32 bytes, bool hl)> submitPath2;
  std::function<void()> flushPath3;
  std::function<void(u32 startBytes, u32 top, u32 itop)> vu1Start;
  std::function<void(u32 top, u32 itop)> vu1Continue;
  // Runs a VU1 program cut by its budget to its stop (before a new start
  // and at FLUSH/FLUSHE/FLUSHA).
  std::function<void()> vu1Finish;
  // VIF0 only: MSCAL/MSCALF start VU0 at a byte address with ITOP, MSCNT
  // continues it where it stopped; each runs the program to its stop.
  std::function<void(u32 startBytes, u32 itop)> vu0Start;
  std::function<void(u32 itop)> vu0Continue;
};

// Process-wide VIF1 profile accumulators (microseconds, calls).
struct VifProfileCounters {
  std::atomic<u64> vif1Micros{0};
  std::atomic<u64> vif1Calls{0};
};
VifProfileCounters& vifProfileCounters();

// A command whose bytes continue in the next buffer is kept here and run
// once complete, so its payload is never read as codes.
class VifInterpreterBase {
 public:
  explicit VifInterpreterBase(VifHost h) : host(std::move(h)) {}
  virtual ~VifInterpreterBase() = default;
  bool hasCarry() const { return !carry_.empty(); }
  // Bytes of a command waiting for the rest of its data; saved with the
  // owner's VIF state so a restored stream resumes where it stopped.
  void saveState(std::vector<u8>& out) const;
  bool loadState(const u8* data, size_t size, size_t& offset);

  VifHost host;

 protected:
  // Bytes the command starting at `code` occupies in total; 0 when the
  // command ends the buffer.
  virtual u32 commandBytes(u32 code) const = 0;
  // Runs one complete command; returns false to end the buffer.
  virtual bool runCommand(u32 code, const u8* payload, u32 payloadBytes, u32 pos) = 0;
  // A command whose data follows as a stream (DIRECT) is still open.
  virtual bool streaming() const { return false; }
  // Feeds stream data; returns the bytes taken.
  virtual u32 feedStream(const u8*, u32) { return 0; }
  // Interprets from `pos`; keeps an incomplete tail. False: buffer ended early.
  void interpret(const u8* data, u32 size, u32 pos);
  // Completes a carried command from the front of a new buffer; returns the
  // bytes used, or `size` + 1 when the command is still incomplete.
  u32 resumeCarry(const u8* data, u32 size);

  // Size of STMASK, STROW, STCOL, MPG and UNPACK; 0 for other codes.
  u32 payloadCommandBytes(u32 code) const;
  // The register commands both VIFs share; false when `code` is not one.
  bool runRegisterCommand(u32 code, const u8* payload);

  virtual void saveExtra(std::vector<u8>&) const {}
  virtual bool loadExtra(const u8*, size_t, size_t&) { return true; }

  std::vector<u8> carry_;
};

class Vif1Interpreter : public VifInterpreterBase {
 public:
  explicit Vif1Interpreter(VifHost h) : VifInterpreterBase(std::move(h)) {}
  void runVif1Commands(const u8* data, u32 size);
  void continueDirectImage(const u8* src, u32 count);

  // GIF path-2 state kept across buffers.
  u32 directImagePending = 0;  // quadwords of an open IMAGE
  bool directImageHl = false;
  u32 directRemaining = 0;     // quadwords a DIRECT still expects
  bool directHl = false;

 private:
  u32 commandBytes(u32 code) const override;
  bool runCommand(u32 code, const u8* payload, u32 payloadBytes, u32 pos) override;
  bool streaming() const override { return directRemaining > 0; }
  u32 feedStream(const u8* data, u32 size) override;
  void saveExtra(std::vector<u8>& out) const override;
  bool loadExtra(const u8* data, size_t size, size_t& offset) override;
  void feedDirect(const u8* src, u32 quadwords, bool hl);
  void sendPackets(const u8* src, u32 bytes, bool hl);

  std::vector<u8> imageScratch_;
  std::vector<u8> partialQuad_;  // bytes of a DIRECT quadword split by a buffer end
  std::vector<u8> gifCarry_;     // a PACKED/REGLIST packet split across DIRECT data
  bool gifCarryHl_ = false;
};

class Vif0Interpreter : public VifInterpreterBase {
 public:
  explicit Vif0Interpreter(VifHost h) : VifInterpreterBase(std::move(h)) {}
  void runVif0Commands(const u8* data, u32 size);

 private:
  u32 commandBytes(u32 code) const override;
  bool runCommand(u32 code, const u8* payload, u32 payloadBytes, u32 pos) override;
};

}  // namespace halx::vu
