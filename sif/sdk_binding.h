// The SDK libraries and the SIF layers bound to one runtime: the program
// makes one, attaches it before bring-up and keeps it for the runtime's
// life. Holds no state of its own; what it wires lives in the runtime's
// SDK attachment and SIF layers.
#pragma once

#include "runtime/sdk_port.h"

namespace ps2_stubs {

class SdkBinding final : public SdkPort {
 public:
  void startAfresh(PS2Runtime& runtime) override;
  void gsBound(PS2Runtime& runtime, GSFrontEnd& frontEnd) override;
  bool findRomProfile(PS2Runtime& runtime, const RomProfileRequest& request, std::string& error) override;
  void elfLoaded(PS2Runtime& runtime, const std::string& bootPath, u32 entry, u32 crc, bool crcValid) override;
  bool moviePlaying(PS2Runtime& runtime) override;
  void resetMovies(PS2Runtime& runtime) override;
  bool fileWriteOpen(PS2Runtime& runtime) override;
  void saveFiles(PS2Runtime& runtime, std::vector<u8>& out) override;
  bool loadFiles(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset) override;
  void saveModuleBlocks(PS2Runtime& runtime, std::vector<u8>& out) override;
  bool loadModuleBlocks(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset) override;
};

}  // namespace ps2_stubs
