// The SDK libraries and the SIF layers (stubs/, sif/) as the runtime's
// bring-up, run and save states reach them. Those layers stand above the
// runtime: the program attaches one port (PS2Runtime::attachSdk) before
// initialize. A runtime without one wires no SDK state at bring-up, resets
// no movie at a run's start, and its save states carry no SDK blocks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/int_types.h"

class PS2Runtime;
class GSFrontEnd;
struct RomProfileRequest;

class SdkPort {
 public:
  virtual ~SdkPort() = default;

  // --- bring-up and runs (main thread) --------------------------------------
  // The SDK libraries start afresh, wired to the runtime's IOP side, memory
  // cards, sound player and kernel.
  virtual void startAfresh(PS2Runtime& runtime) = 0;
  // The software GS was bound (again): the graphics library draws through it.
  virtual void gsBound(PS2Runtime& runtime, GSFrontEnd& frontEnd) = 0;
  // The boot load's ROM profile; false with the message.
  virtual bool findRomProfile(PS2Runtime& runtime, const RomProfileRequest& request, std::string& error) = 0;
  virtual void elfLoaded(PS2Runtime& runtime, const std::string& bootPath, u32 entry, u32 crc, bool crcValid) = 0;

  // --- movies and writes (save states and runs) ------------------------------
  virtual bool moviePlaying(PS2Runtime& runtime) = 0;
  virtual void resetMovies(PS2Runtime& runtime) = 0;
  // A guest file is open for writing.
  virtual bool fileWriteOpen(PS2Runtime& runtime) = 0;

  // --- save-state blocks (game thread, host threads parked) ------------------
  // "VFS0": the guest file table.
  virtual void saveFiles(PS2Runtime& runtime, std::vector<u8>& out) = 0;
  virtual bool loadFiles(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset) = 0;
  // The body of "KRN1": one self-delimiting block per emulated SDK module in
  // a fixed order; the loader runs them in order from the shared offset.
  virtual void saveModuleBlocks(PS2Runtime& runtime, std::vector<u8>& out) = 0;
  virtual bool loadModuleBlocks(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset) = 0;
};
