// IOP-to-EE command packets: delivered as guest callbacks of the boot
// context with the packet copied to the guest heap, refused otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel_test_support.h"
#include "sif/sif_command.h"
#include "sif/sif_layers.h"

namespace {

using namespace ps2_stubs;

class SifDispatchTest : public KernelTest {};

TEST_F(SifDispatchTest, PacketsOf16To112BytesReachTheirHandler) {
  SifCommandState& s = sifLayers(*rt).command;
  // The second field is the argument given to the handler in a1: 0x1234 shows up as 4660 in the
  // strings below.
  s.handlers[0x80000010] = {kFnHandler, 0x1234};
  s.handlers[0x80000011] = {0x150000, 0};  // no translated function there
  s.handlers[0x80000012] = {0, 0};
  // One byte more than the largest packet accepted, so the 113-byte row still points at real data.
  // The first byte is 1, which the handler checks.
  std::vector<u8> packet(113);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<u8>(i + 1);
  struct Case {
    u32 id;
    u64 size;
    bool queued;
  } cases[] = {{0x80000010, 16, true},  {0x80000010, 112, true}, {0x80000010, 15, false}, {0x80000010, 113, false},
               {0x80000013, 16, false}, {0x80000011, 16, false}, {0x80000012, 16, false}};
  std::vector<std::string> seen;
  // The main thread delivers every packet in its first step, then sleeps so that the queued
  // callbacks can run. The resume address is set before sleepThread.
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      for (const Case& k : cases)
        EXPECT_EQ(rt->sif()->deliverCommand(k.id, packet.data(), k.size), k.queued) << k.id << " " << k.size;
      EXPECT_FALSE(dispatchSifCommand(rt->rdram(), rt.get(), 0x80000010, nullptr, 16));
      c.pc = kFnMain + kResumeOffset;
      sched->sleepThread();
    }
    c.pc = 0;
  });
  setHook(kFnHandler, [&](R5900Context& c, u32) {
    // The mask turns the guest address into an offset within 32 MiB of RDRAM.
    const u32 block = c.gprLow32(GPR_A0);
    const u8* p = rt->rdram() + (block & 0x1FFFFFF);
    seen.push_back(std::to_string(block % 16) + " a1=" + std::to_string(c.gprLow32(GPR_A1)) + " first=" +
                   std::to_string(p[0]) + " a2=" + std::to_string(c.gprLow32(GPR_A2)));
    // Two rows are accepted, so the second callback ends the run. The string's first number is the
    // block's address modulo 16, where 0 means aligned.
    if (seen.size() == 2) sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(seen, (std::vector<std::string>{"0 a1=4660 first=1 a2=0", "0 a1=4660 first=1 a2=0"}));
}

}  // namespace
