// EE-side servers: a call runs the registered server on the calling thread
// (its client busy meanwhile), copies the reply, then runs the end function
// or signals the semaphore; the caller resumes with v0 = 0.
#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel_test_support.h"
#include "sif/sif_rpc.h"
#include "sif/sif_rpc_records.h"

namespace {

using namespace ps2_syscalls;

// Each record and buffer has its own 0x1000 bytes, so a stray write by one does not look like a
// result of another.
constexpr u32 kClient = 0x300000, kServer = 0x301000, kBuf = 0x302000, kSend = 0x303000, kRecv = 0x304000;
constexpr u32 kSid = 0x4000;

class SifServerTest : public KernelTest {
 protected:
  u32 get32(u32 at) { return readGuestU32(rt->rdram(), at); }
  void put32(u32 at, u32 v) { std::memcpy(rt->rdram() + at, &v, 4); }
  // The call with t0..t3 and the end parameter at sp; pc is where it resumes.
  void callRpc(R5900Context& c, u32 mode, u32 endFunc, u32 resume) {
    // The arguments are a0 client, a1 RPC number 7, a2 mode, a3 and t0 the send buffer and size,
    // t1 and t2 the receive buffer and size, and t3 the end function.
    c.gpr[GPR_A0].d[0] = kClient;
    c.gpr[GPR_A1].d[0] = 7;
    c.gpr[GPR_A2].d[0] = mode;
    c.gpr[GPR_A3].d[0] = kSend;
    c.gpr[GPR_T0].d[0] = 16;
    c.gpr[GPR_T1].d[0] = kRecv;
    c.gpr[GPR_T2].d[0] = 16;
    c.gpr[GPR_T3].d[0] = endFunc;
    // The end parameter: 0x99 shows up as a0=153 in the end function's trace.
    put32(c.gprLow32(GPR_SP), 0x99);
    // Set before the call, because a completion that starts a guest call copies this context and
    // does not come back here.
    c.pc = resume;
    SifCallRpc(rt->rdram(), &c, rt.get());
  }
};

TEST_F(SifServerTest, ServersRunOnTheCallingThreadAndCompleteTheCall) {
  s32 sema = 0;
  // The main function runs in three steps: step 0 sets up and makes the first call, and steps 1
  // and 2 are entered at the resume addresses given to callRpc.
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      SifInitRpc(rt->rdram(), &c, rt.get());
      // The queue argument; 0 registers the server without a queue.
      put32(c.gprLow32(GPR_SP) + 24, 0);
      c.gpr[GPR_A0].d[0] = kServer, c.gpr[GPR_A1].d[0] = kSid, c.gpr[GPR_A2].d[0] = kFnA, c.gpr[GPR_A3].d[0] = kBuf;
      SifRegisterRpc(rt->rdram(), &c, rt.get());
      c.gpr[GPR_A0].d[0] = kClient, c.gpr[GPR_A1].d[0] = kSid, c.gpr[GPR_A2].d[0] = 0;
      SifBindRpc(rt->rdram(), &c, rt.get());
      sema = sched->createSema(0, 0, 0, 0);
      // Stored after the bind, which resets the whole client record and sets semaId to all ones.
      put32(kClient + client::semaId, static_cast<u32>(sema));
      // The first byte is 0x40, seen by the server as send0=64.
      for (u32 i = 0; i < 16; ++i) rt->rdram()[kSend + i] = static_cast<u8>(0x40 + i);
      callRpc(c, 0, kFnB, kFnMain + kResumeOffset);
    }
    if (step == 1) {
      trace("resumed v0=" + std::to_string(v0(c)) + " recv=" + std::to_string(get32(kRecv)));
      // No end function can run here, neither at 0x180000 nor 0x10000 below it, so completion
      // signals the semaphore instead.
      callRpc(c, 1, 0x180000, kFnMain + 2 * kResumeOffset);  // no translated end function
    }
    if (step == 2) {
      // The poll is expected to return the semaphore's id, which shows that the second call
      // signalled it.
      trace("no-wait resumed v0=" + std::to_string(v0(c)) + " sema=" + std::to_string(sched->pollSema(sema)));
      sched->requestStop();
    }
    // A program counter of 0 ends the function.
    c.pc = 0;
  });
  setHook(kFnA, [&](R5900Context& c, u32) {
    const u32 rpc = c.gprLow32(GPR_A0);
    // The status check runs on a copy, so its argument and result do not disturb the server's own
    // registers.
    R5900Context probe = c;
    probe.gpr[GPR_A0].d[0] = kClient;
    SifCheckStatRpc(rt->rdram(), &probe, rt.get());
    trace("server a1=" + std::to_string(c.gprLow32(GPR_A1) == kBuf) + " a2=" + std::to_string(c.gprLow32(GPR_A2)) +
          " send0=" + std::to_string(rt->rdram()[kBuf]) + " busy=" + std::to_string(v0(probe)) +
          " rpc=" + std::to_string(rpc));
    // 0x1234 is the recv=4660 in the trace. It also overwrites the request, so send0=64 on the
    // second call shows that the send data was copied in again.
    put32(kBuf, 0x1234);
    // With v0 = 0 the completion falls back to defaultReply, here kBuf.
    c.gpr[GPR_V0].d[0] = 0;  // the server's buffer is the reply
    c.pc = 0;
  });
  setHook(kFnB, [&](R5900Context& c, u32) {
    // Reads the receive buffer to prove that the reply is copied before the end function starts.
    trace("end a0=" + std::to_string(c.gprLow32(GPR_A0)) + " recv=" + std::to_string(get32(kRecv)));
    c.pc = 0;
  });
  runScheduler();
  // The order of the lines is part of the test: server, end function, then the resumed caller.
  EXPECT_EQ(joined(),
            "server a1=1 a2=16 send0=64 busy=1 rpc=7\n"
            "end a0=153 recv=4660\n"
            "resumed v0=0 recv=4660\n"
            "server a1=1 a2=16 send0=64 busy=1 rpc=7\n"
            "no-wait resumed v0=0 sema=" + std::to_string(sema));
  const RpcEventRing& ring = rpcState(*rt).ring;
  // The newest event is at sequence % 256 and the first call is the one before it. Only that call
  // ran an end function, hence "callback" there and not in the second.
  EXPECT_EQ(rpcEventFlagNames(ring.slots[(ring.sequence - 1) % 256].flags), "callback,server");
  EXPECT_EQ(rpcEventFlagNames(ring.slots[ring.sequence % 256].flags), "nowait,server");
  EXPECT_EQ(ring.slots[ring.sequence % 256].resultPointer, kBuf);
}

// A title's end function 0x10000 above the translated one runs that one on
// every call; the substitution is said once.
TEST_F(SifServerTest, AnEndFunctionBelowItsAddressRunsAndIsLoggedOnce) {
  testing::internal::CaptureStderr();
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) SifInitRpc(rt->rdram(), &c, rt.get());
    // No server is registered and the client is never bound; the completion still reaches the end
    // function, once for each of the two calls.
    if (step < 2) callRpc(c, 0, kFnB + 0x10000, kFnMain + (step + 1) * kResumeOffset);
    if (step == 2) sched->requestStop();
    c.pc = 0;
  });
  setHook(kFnB, [&](R5900Context& c, u32) {
    trace("end a0=" + std::to_string(c.gprLow32(GPR_A0)));
    c.pc = 0;
  });
  runScheduler();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(joined(), "end a0=153\nend a0=153");
  // The address asked for is 0x110800, and 0x10000 below it is kFnB at 0x100800.
  const std::string line = "[SifCallRpc] end function 0x110800 has no translated code; running 0x100800";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The first and last match are at the same place only when the line occurs once.
  EXPECT_EQ(err.find(line), err.rfind(line)) << "said once";
}

}  // namespace
