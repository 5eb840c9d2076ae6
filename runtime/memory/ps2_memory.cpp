// Placeholder bodies; the full implementation follows.
#include "runtime/memory/ps2_memory.h"

#include <cstdlib>
#include <stdexcept>

void PS2Memory::FreeDeleter::operator()(u8* p) const { std::free(p); }

PS2Memory::PS2Memory()
    : m_registerPage(PS2_REGISTER_PAGE_WORDS, 0), m_registerWritten(PS2_REGISTER_BITMAP_WORDS, 0) {
  m_aux.owner = this;
}
PS2Memory::~PS2Memory() = default;
bool PS2Memory::initialize(u64) { return false; }
bool PS2Memory::translateAddress(u32, u32&) const { return false; }
u32 PS2Memory::translateOrThrow(u32) const { throw std::runtime_error("not built"); }
bool PS2Memory::isScratchpadAddress(u32) { return false; }
bool PS2Memory::writeTlbEntry(u32, u32, u32, u32, bool) { return false; }
bool PS2Memory::readTlbEntry(u32, u32&, u32&, u32&, bool&) const { return false; }
int PS2Memory::probeTlb(u32) const { return -1; }
bool PS2Memory::read8(u32, u8&) { return false; }
bool PS2Memory::read16(u32, u16&) { return false; }
bool PS2Memory::read32(u32, u32&) { return false; }
bool PS2Memory::read64(u32, u64&) { return false; }
bool PS2Memory::read128(u32, u128&) { return false; }
bool PS2Memory::write8(u32, u8) { return false; }
bool PS2Memory::write16(u32, u16) { return false; }
bool PS2Memory::write32(u32, u32) { return false; }
bool PS2Memory::write64(u32, u64) { return false; }
bool PS2Memory::write128(u32, const u128&) { return false; }
u8 PS2Memory::read8Checked(u32) { return 0; }
void PS2Memory::write8Checked(u32, u8) {}
void PS2Memory::write32Checked(u32, u32) {}
void PS2Memory::write128Checked(u32, const u128&) {}
u32 PS2Memory::readHwRegister(u32) { return 0; }
void PS2Memory::writeHwRegister(u32, u32) {}
u32 PS2Memory::loadRegisterWord(u32) const { return 0; }
void PS2Memory::storeRegisterWord(u32, u32) {}
bool PS2Memory::hasRegisterWord(u32) const { return false; }
u64* PS2Memory::gsPrivilegedSlot(u32) { return nullptr; }
void PS2Memory::writeGsCsr(u32, u32) {}
void PS2Memory::raiseIntc(u32) {}
void PS2Memory::postPendingInterrupt(u32) {}
std::vector<u32> PS2Memory::takePendingDmacCauses() { return {}; }
void PS2Memory::setThreadEventSink(PS2Memory*, void*, MemoryEventCallback) {}
u32 PS2Memory::advanceTimers(u64) { return 0; }
u64 PS2Memory::cyclesUntilTimerEvent() const { return ~0ull; }
void PS2Memory::resetTimers() {}
void PS2Memory::walkDmaChain(u32, u32) {}
void PS2Memory::flushDmaQueues() {}
bool PS2Memory::runScratchpadDma(u32, u32) { return false; }
void PS2Memory::submitGifPacket(u8, const u8*, u32, bool, bool) {}
void PS2Memory::flushGifPath3Queue(bool) {}
void PS2Memory::runVif0Commands(const u8*, u32) {}
void PS2Memory::runVif1Commands(const u8*, u32) {}
void PS2Memory::processVif0Data(u32, u32) {}
void PS2Memory::processVif1Data(u32, u32) {}
void PS2Memory::registerCodeRegion(u32, u32) {}
void PS2Memory::markCodeWritten(u32, u32) {}
bool PS2Memory::isInCodeRegion(u32) const { return false; }
void PS2Memory::saveState(std::vector<u8>&) {}
bool PS2Memory::loadState(const u8*, u64, u64&) { return false; }
u8* guestPointer(u8* rdram, u32) { return rdram; }
u8* guestPointerChecked(u8*, u32, u32) { return nullptr; }
u32 readGuestU32(const u8*, u32) { return 0; }
