// Entry points whose bodies belong to the VIF interpreters. Until those land
// VIF streams go to the installed runners.
#include "runtime/memory/ps2_memory.h"

void PS2Memory::runVif0Commands(const u8* data, u32 size) {
  if (vif0CommandRunner) vif0CommandRunner(*this, data, size);
}
void PS2Memory::runVif1Commands(const u8* data, u32 size) {
  if (vif1CommandRunner) vif1CommandRunner(*this, data, size);
}

void PS2Memory::processVif0Data(u32 rdramOffset, u32 size) {
  if (size == 0 || rdramOffset >= PS2_RAM_SIZE || !m_rdram) return;
  if (size > PS2_RAM_SIZE - rdramOffset) size = PS2_RAM_SIZE - rdramOffset;
  runVif0Commands(m_rdram + rdramOffset, size);
}
void PS2Memory::processVif1Data(u32 rdramOffset, u32 size) {
  if (size == 0 || rdramOffset >= PS2_RAM_SIZE || !m_rdram) return;
  if (size > PS2_RAM_SIZE - rdramOffset) size = PS2_RAM_SIZE - rdramOffset;
  runVif1Commands(m_rdram + rdramOffset, size);
}
