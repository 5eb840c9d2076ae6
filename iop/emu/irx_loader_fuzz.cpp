// Arbitrary bytes as an IRX image: placement, copy and relocation must stay
// inside IOP RAM and never crash; the start function runs on a small budget.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/irx_elf.h"
#include "iop/emu/iop_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static halx::iop::test::FakeIopHost host;
  static halx::iop::IopEmulator iop(host);
  halx::iop::IopEmulator::Impl& impl = iop.impl();
  impl.reset();
  host.takeLog();
  const std::vector<uint8_t> image(data, data + size);
  const halx::iop::IrxPlacement placed = halx::iop::irx_elf::parse(image.data(), image.size(), impl.memory, 0x10000);
  if (placed.status == halx::iop::IrxStatus::Loaded) impl.callWithBudget(placed.entry, 0, 0, 0, 0, placed.gp, 20000);
  return 0;
}
