// The libmpeg entries under the scheduler: get picture blocking on an empty
// queue or a picture not yet due, the release by delete, and the title's
// stream callbacks with guest-fed and host-fed (copied-in) payloads.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/kernel_test_probe.h"
#include "kernel/kernel_test_support.h"
#include "mpeg/mpeg_module.h"
#include "mpeg/pss_test_support.h"
#include "runtime/memory/guest_pointers.h"
#include "stubs/libmpeg.h"

namespace ps2_stubs {
namespace {

constexpr u32 kHandle = 0x300000;
constexpr u32 kWork = 0x310000;
constexpr u32 kImage = 0x400000;
constexpr u32 kRing = 0x500000;
constexpr u64 kTick = u64(1) << 32;

class MpegBlockingTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    rdram = rt->rdram();
    resetMpegState(rt.get());
  }
  // Runs an entry on the guest thread's context with the given arguments;
  // the thread resumes at `resume` after it (also after a block).
  void callEntry(R5900Context& c, void (*body)(u8*, R5900Context*, PS2Runtime*), std::initializer_list<u32> args,
                 u32 resume) {
    u32 gpr = GPR_A0;
    for (u32 a : args) c.gpr[gpr++].d[0] = a;
    c.pc = resume;
    body(rdram, &c, rt.get());
  }
  void create(R5900Context& c) { callEntry(c, sceMpegCreate, {kHandle, kWork, 0x1000}, c.pc); }
  template <typename Fn>
  auto stream(Fn fn) {
    mpeg::MpegModule& m = movieModule(rt.get());
    std::lock_guard lock(m.mutex());
    return fn(m.streamLocked(kHandle));
  }
  void queuePicture(s64 pts) {
    stream([pts](mpeg::MpegStreamState& s) {
      mpeg::DecodedPicture p;
      p.width = p.height = 16;
      p.pts = pts;
      p.pixels.assign(16 * 16 * 4, 9);
      s.pictures.push_back(std::move(p));
      s.sawInput = true;
      return 0;
    });
  }
  void startThreadA(R5900Context& c) {
    EeThreadParams p;
    p.entry = kFnA;
    p.initPriority = 0;
    p.stack = 0x600000;
    p.stackSize = 0x1000;
    sched->startThread(sched->createThread(p), 0, c, false);
  }
  // Queued callbacks run by the next VBlank; main resumes at step `next`.
  void waitForTheCallbacks(R5900Context& c, u32 next) {
    c.pc = kFnMain + next * kResumeOffset;
    sched->waitForEvent(sched->vblankCount(), 0, nullptr);
  }
  u32 word(u32 address) { return readGuestU32(rdram, address); }
  // The arguments of a stream callback and the fields of its data block.
  struct SeenCallback {
    u32 handle = 0, block = 0, userData = 0, type = 0, data = 0, length = 0;
    std::vector<u8> bytes;
  };
  SeenCallback seeCallback(const R5900Context& c) {
    SeenCallback s;
    s.handle = a0(c);
    s.block = c.gprLow32(GPR_A1);
    s.userData = c.gprLow32(GPR_A2);
    s.type = word(s.block);
    s.data = word(s.block + 8);
    s.length = word(s.block + 12);
    return s;
  }
  void putWord(u32 address, u32 v) { std::memcpy(guestPointer(rdram, address), &v, 4); }

  u8* rdram = nullptr;
};

TEST_F(MpegBlockingTest, EmptyQueueBlocksUntilDeleteReleasesWithItsError) {
  s32 resumedWith = 0;
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      create(c);
      startThreadA(c);
      c.pc = kFnMain + kResumeOffset;
      sched->waitForEvent(sched->vblankCount(), 0, nullptr);  // A runs meanwhile
    }
    trace("main deletes");
    callEntry(c, sceMpegDelete, {kHandle}, 0);
  });
  setHook(kFnA, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      trace("A asks");
      callEntry(c, sceMpegGetPicture, {kHandle, kImage, 0}, kFnA + kResumeOffset);
      trace("A was not blocked");
    }
    resumedWith = v0(c);
    trace("A resumed");
    sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(joined(), "A asks\nmain deletes\nA resumed");
  EXPECT_EQ(resumedWith, -425);
}

TEST_F(MpegBlockingTest, DemuxOfAPictureWakesTheWaitingCall) {
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      create(c);
      startThreadA(c);
      c.pc = kFnMain + kResumeOffset;
      sched->waitForEvent(sched->vblankCount(), 0, nullptr);
    }
    queuePicture(-1);
    // Flushing an ended stream wakes the handle's waiters.
    stream([](mpeg::MpegStreamState& s) { return s.ended = true; });
    callEntry(c, flushMpegDecoder, {kHandle}, 0);
  });
  setHook(kFnA, [&](R5900Context& c, u32 step) {
    if (step == 0) callEntry(c, sceMpegGetPicture, {kHandle, kImage, 0}, kFnA + kResumeOffset);
    trace("A got frame " + std::to_string(word(kHandle + 8)) + " v0=" + std::to_string(v0(c)) +
          " size=" + std::to_string(word(kHandle)));
    sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(joined(), "A got frame 0 v0=0 size=16");
}

// Base pts 0 at tick 10: pts 3003 is due at 12. Asked at VBlank 11, the call
// waits for VBlank 12 and then delivers.
TEST_F(MpegBlockingTest, PictureNotYetDueWaitsForItsVBlank) {
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      create(c);
      stream([](mpeg::MpegStreamState& s) {
        s.basePts = 0;
        s.baseTick = 10 * kTick;
        return 0;
      });
      queuePicture(3003);
      EeSchedulerTimingProbe::setVBlankCount(*sched, 11);
      callEntry(c, sceMpegGetPicture, {kHandle, kImage, 0}, kFnMain + kResumeOffset);
      trace("not blocked");
    }
    trace("delivered at " + std::to_string(sched->vblankCount()) + " served " +
          std::to_string(stream([](mpeg::MpegStreamState& s) { return s.served; })));
    sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(joined(), "delivered at 12 served 1");
}

TEST_F(MpegBlockingTest, GuestFedAudioReachesTheCallbackAtItsGuestAddress) {
  std::vector<SeenCallback> seen;
  setHook(kFnHandler, [&](R5900Context& c, u32) {
    SeenCallback s = seeCallback(c);
    seen.push_back(s);
    c.pc = 0;
  });
  // A private-stream packet whose header ends the ring and whose payload
  // starts at the ring base.
  std::vector<u8> packet;
  std::vector<u8> payload(0x70, 0x5A);
  mpeg::testing::appendPes(packet, {0xBD, true, -1, -1}, payload.data(), payload.size());
  ASSERT_EQ(packet.size(), 9 + payload.size());
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    if (step == 0) {
      create(c);
      c.gpr[GPR_T0].d[0] = 0x777;
      callEntry(c, sceMpegAddStrCallback, {kHandle, 1, 0, kFnHandler}, c.pc);
      std::memcpy(guestPointer(rdram, kRing + 0xFF8), packet.data(), 8);
      std::memcpy(guestPointer(rdram, kRing), packet.data() + 8, packet.size() - 8);
      c.gpr[GPR_T0].d[0] = 0x1000;
      callEntry(c, sceMpegDemuxPssRing, {kHandle, kRing + 0xF00, 0x180, kRing}, kFnMain + kResumeOffset);
      trace("took " + std::to_string(v0(c)));
      return;
    }
    if (step == 1) waitForTheCallbacks(c, 2);
    sched->requestStop();
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(joined(), "took 384");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].handle, kHandle);
  EXPECT_EQ(seen[0].userData, 0x777u);
  EXPECT_EQ(seen[0].type, 1u);
  EXPECT_EQ(seen[0].data, kRing + 1);
  EXPECT_EQ(seen[0].length, 0x70u);
}

// Host-fed packets are copied into the title's ring at its write position,
// wrapping at 0x50000, one callback at a time, and the ring's bytes are back
// after each callback. A ring that would reach past the end of RDRAM is not
// used at all.
class HostFedAudioTest : public MpegBlockingTest {
 protected:
  void run(const u32 ring, const u32 expectCallbacks) {
    std::vector<SeenCallback> seen;
    std::vector<u8> payload(0x20);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = u8(0xA0 + i);
    auto ringBytes = [&] {
      std::vector<u8> out(0x20);
      for (u32 i = 0; i < 0x20; ++i) out[i] = *guestPointer(rdram, ring + ((0x4FFF0 + i) % 0x50000));
      return out;
    };
    auto handOutOne = [&](R5900Context& c, u32 resume) {
      c.gpr[GPR_T0].d[0] = 0;
      putWord(c.gprLow32(GPR_SP) + 16, 0);
      callEntry(c, sceMpegDemuxPssRing, {kHandle, 0, 0, 0}, resume);
    };
    auto pendingCount = [&] {
      mpeg::MpegModule& m = movieModule(rt.get());
      std::lock_guard lock(m.mutex());
      return m.stateLocked().pending.size();
    };
    setHook(kFnHandler, [&](R5900Context& c, u32) {
      SeenCallback s = seeCallback(c);
      s.bytes = ringBytes();
      seen.push_back(s);
      EXPECT_TRUE(isMoviePlaybackActive(rt.get()));
      c.pc = 0;
    });
    setHook(kFnMain, [&](R5900Context& c, u32 step) {
      if (step == 0) {
        for (u32 i = 0; i < 0x50000 && ring + i < 0x2000000; i += 4) putWord(ring + i, 0x11111111);
        if (ring + 0x5000C <= 0x2000000) {
          putWord(ring + 0x50000, 0x4FFF0);
          putWord(ring + 0x50004, 0);
          putWord(ring + 0x50008, 0x50000);
        }
        mpegOnStreamStart(rt.get());
        create(c);
        c.gpr[GPR_T0].d[0] = ring;
        callEntry(c, sceMpegAddStrCallback, {kHandle, 1, 0, kFnHandler}, c.pc);
        std::vector<u8> pss;
        for (s64 pts : {90, 180}) {
          mpeg::testing::appendPackHeader(pss, true);
          mpeg::testing::appendPes(pss, {0xBD, true, pts, -1}, payload.data(), payload.size());
        }
        mpeg::testing::appendPackHeader(pss, true);
        EXPECT_EQ(mpegFeedStreamData(pss.data(), pss.size(), rt.get()), pss.size());
        // Four pending events (types 1 and 2 of each packet); only type 1 has a callback.
        handOutOne(c, c.pc);
        handOutOne(c, kFnMain + kResumeOffset);
        trace("pending " + std::to_string(pendingCount()));
        return;
      }
      if (step == 1) waitForTheCallbacks(c, 2);
      if (step == 2) {
        trace("ring restored " + std::to_string(ringBytes() == std::vector<u8>(0x20, 0x11)));
        handOutOne(c, kFnMain + 3 * kResumeOffset);
        return;
      }
      if (step == 3) waitForTheCallbacks(c, 4);
      trace("ring restored " + std::to_string(ringBytes() == std::vector<u8>(0x20, 0x11)));
      sched->requestStop();
      c.pc = 0;
    });
    runScheduler();
    ASSERT_EQ(seen.size(), expectCallbacks) << std::hex << ring;
    if (expectCallbacks) {
      // The second hand-out found the first callback in flight and took nothing.
      EXPECT_EQ(joined(), "pending 3\nring restored 1\nring restored 1");
      for (const SeenCallback& s : seen) {
        EXPECT_EQ(s.data, ring + 0x4FFF0);
        EXPECT_EQ(s.length, 0x20u);
        EXPECT_EQ(s.bytes, payload);
      }
    }
    EXPECT_EQ(pendingCount(), 2u) << "the type-2 events wait for a callback";
    mpeg::MpegModule& m = movieModule(rt.get());
    std::lock_guard lock(m.mutex());
    EXPECT_FALSE(m.stateLocked().callbackInFlight);
  }
};

TEST_F(HostFedAudioTest, CopiedIntoTheRingOneCallbackAtATime) { run(kRing, 2); }
TEST_F(HostFedAudioTest, RingReachingPastTheEndOfRdramIsNotUsed) { run(0x1FB0000, 0); }

}  // namespace
}  // namespace ps2_stubs
