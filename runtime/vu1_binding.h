// VU1 as the VIF1 interpreter kicks it: MSCAL starts a microprogram, MSCNT
// continues one; both run to completion on the game thread with XGKICK
// output going to GIF path 1.
#pragma once

#include <atomic>
#include <cstdint>

#include <memory>

#include "runtime/dispatch/vu0_port.h"
#include "vu/vector_unit.h"
#include "vu/vif/vif.h"

class PS2Runtime;

// VU0 as translated code's VCALLMS/VCALLMSR reach it: the bridge fills the
// register record, the unit runs the microprogram to its end, and the
// record takes the unit's final registers back.
class Vu0Unit final : public Vu0Port {
 public:
  Vu0RegisterState& registers() override { return state; }
  void startMicroprogram(u8* micro, u32 microSize, u8* data, u32 dataSize, PS2Runtime* runtime, u32 start,
                         u32 top, u32 itop, u32 stepLimit) override;

  halx::vu::VectorUnit unit{0};
  halx::vu::VuHost host;
  std::atomic<uint64_t> microGeneration{0};
  Vu0RegisterState state{};
};

struct Vu1Binding {
  halx::vu::VectorUnit unit{1};
  halx::vu::VuHost host;
  // Mirrors the micro-memory write counter so decoded programs go stale on uploads.
  std::atomic<uint64_t> microGeneration{0};
  // MPG uploads by the VIFs, which write the micro memories directly.
  std::atomic<uint64_t> vif1Uploads{0};
  std::atomic<uint64_t> vif0Uploads{0};
  std::unique_ptr<halx::vu::Vif1Interpreter> vif1;
  std::unique_ptr<halx::vu::Vif0Interpreter> vif0;
  Vu0Unit vu0;
};

// Microseconds spent in VU1 microprograms while profiling.
extern std::atomic<uint64_t> vu1MicroprogramMicros;

constexpr uint32_t kVu1StepLimit = 65536;

// Installs the MSCAL and MSCNT callbacks of the runtime's memory, the
// XGKICK sink of the binding, and the VIF0/VIF1 command interpreters that
// the DMA controller and the VIF FIFOs feed.
void bindVu1Callbacks(PS2Runtime& runtime);
void vu1StartCallback(PS2Runtime& runtime, uint32_t start, uint32_t top, uint32_t itop);
void vu1ContinueCallback(PS2Runtime& runtime, uint32_t top, uint32_t itop);
