/*
 * Checks that a scheduler's saved state loads into a second scheduler and that damaged state is
 * refused. The fixture saves one scheduler to bytes, and the tests feed those bytes, whole, cut
 * short or altered, to another one built on the same runtime, budget and heap. loadState reports
 * success and moves an offset past what it read. Several tests write at fixed byte positions, so a
 * change to the saved layout has to be followed here too.
 */
#include <cstring>
#include <limits>

#include "kernel/kernel_test_support.h"

namespace {

class StateTest : public KernelTest {
 protected:
  std::vector<u8> save() {
    std::vector<u8> out;
    sched->saveState(out);
    return out;
  }
  // A scheduler with threads in several states and objects with waiters.
  void buildBusyKernel() {
    startOnly();
    sched->enterKernel(&sched->findThread(1)->context, rt->rdram());
    // Count 0 makes the waitSema call below block. The values 3, 1 and 2 also give the saved
    // record a byte pattern that a later test searches for.
    const s32 sema = sched->createSema(0, 3, 1, 2);
    sched->createEventFlag(0x10, 2, 0);
    EeThreadParams p;
    p.entry = kFnA;
    p.initPriority = 30;
    R5900Context caller = sched->findThread(1)->context;
    sched->startThread(sched->createThread(p), 9, caller, false);
    p.initPriority = 40;
    sched->createThread(p);  // stays DORMANT
    sched->addHandler(0, 2, kFnHandler, true, 5, 0, 0);
    sched->addHandler(1, 5, kFnHandler2, false, 6, 0, 0);
    sched->setAlarm(3, kFnHandler, 7, 0, 0);
    sched->setVSyncFlag(0x1000, 0x1008);
    // No dispatcher is running here to take the transfer that ends a blocking call, so it is
    // caught. By then the wait is recorded and thread 1 is no longer current.
    try {
      sched->waitSema(static_cast<u32>(sema));  // thread 1 blocks on the semaphore
    } catch (const EeDispatcherTransfer&) {
    }
  }
};

TEST_F(StateTest, FreshAndBusyKernelsRoundTripByteForByte) {
  for (bool busy : {false, true}) {
    SetUp();
    if (busy) {
      buildBusyKernel();
    } else {
      startOnly();
    }
    const std::vector<u8> first = save();
    auto other = std::make_unique<EeScheduler>(*rt, rt->budget(), rt->kernelBinding(), heap);
    u64 offset = 0;
    ASSERT_TRUE(other->loadState(first.data(), first.size(), offset)) << busy;
    EXPECT_EQ(offset, first.size());
    std::vector<u8> second;
    other->saveState(second);
    EXPECT_EQ(first, second) << busy;
    if (busy) {
      const EeThread* t = other->findThread(1);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->status, THS_WAIT);
      EXPECT_EQ(t->wait.kind, WAIT_SEMA);
      EXPECT_EQ(other->findSema(1)->waiters.front(), 1);
      EXPECT_EQ(other->timedEventCount(), 2u);  // VBlank start and the alarm
    }
    other.reset();  // before the runtime it points at
    TearDown();
  }
  // The loop has just torn the fixture down, so it is built once more for the TearDown that
  // GoogleTest calls after the body.
  SetUp();
}

TEST_F(StateTest, EveryTruncatedPrefixIsRefusedAndChangesNothing) {
  buildBusyKernel();
  const std::vector<u8> blob = save();
  EeScheduler other(*rt, rt->budget(), rt->kernelBinding(), heap);
  // Started before the loads, so that a load which stopped halfway would have live state to damage
  // and the comparison at the end would show it.
  other.start(rt->rdram(), sched->findThread(2)->context);
  std::vector<u8> before;
  other.saveState(before);
  // Lengths 0 to 63 are tried one by one and the middle is sampled in steps of 97. The full length
  // is left out, because that load succeeds.
  for (size_t len = 0; len < blob.size(); len += (len < 64 || blob.size() - len < 64) ? 1 : 97) {
    u64 offset = 0;
    ASSERT_FALSE(other.loadState(blob.data(), len, offset)) << len;
    EXPECT_EQ(offset, 0u);
  }
  std::vector<u8> after;
  other.saveState(after);
  EXPECT_EQ(before, after);
}

TEST_F(StateTest, CorruptFieldsAreRefused) {
  startOnly();
  const std::vector<u8> blob = save();
  // Layout after start: header, 128 queues (queue 0 holds thread 1), one
  // thread, no objects, counters, no cache, one timed event, no posted one.
  constexpr size_t kThreads = 8 + 8 + 127 * 4;
  // kThreads is 524: 8 header bytes, 8 for queue 0 (its length, then thread id 1) and a 4-byte
  // zero length for each of the other 127 queues.
  constexpr size_t kStatus = kThreads + 4 + 4 + 4 + sizeof(R5900Context) + 28 + 8;
  // The mutations write two bytes here, the wait kind and the number of the payload alternative.
  // An event-flag wait uses alternative 2, so kind WAIT_EVENT_FLAG with 1 does not match.
  constexpr size_t kWaitKind = kStatus + 1 + 4 + 4 + 1 + 4;
  // Counted back from the end: 4 bytes for the posted-event count, 4 + 29 for the timed-event
  // count and its one event, then the 4-byte cache count itself.
  const size_t cacheCount = blob.size() - 4 - (4 + 29) - 4;
  const size_t vsyncFields = cacheCount - 20;
  // Eight 8-byte values. Index 5 is the VSync rate and index 6 the cycles per VBlank.
  const size_t counters64 = vsyncFields - 64;
  const size_t hz = counters64 + 5 * 8;
  const size_t perVBlank = hz + 8;
  const size_t flagBytes = counters64 - 4 - 3;
  const size_t current = flagBytes - 4;
  // Multi-byte values are little-endian and often sit just past a limit: 0x1001 is 4097 against
  // 4096, and 0x03E7 is 999 against 1000.
  struct Mutation {
    const char* what;
    size_t at;
    std::vector<u8> bytes;
  } cases[] = {
      {"version with SA in bits", 0, {1, 0, 0, 0}},
      {"version", 0, {3, 0, 0, 0}},
      {"context size", 4, {0x6F, 0x06, 0, 0}},
      {"queue count above 4096", 8, {0x01, 0x10, 0, 0}},
      {"queue names a missing thread", 12, {7, 0, 0, 0}},
      {"status out of range", kStatus, {6}},
      {"READY thread not queued as READY", kStatus, {THS_SUSPEND}},
      {"wait kind without matching payload", kWaitKind, {WAIT_EVENT_FLAG, 1}},
      {"waiting kind on a ready thread", kWaitKind, {WAIT_SLEEP, 0}},
      {"current thread missing", current, {9, 0, 0, 0}},
      {"flag byte", flagBytes, {2}},
      {"vsync rate 0", hz, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"vsync rate 241", hz, {241, 0, 0, 0, 0, 0, 0, 0}},
      {"cycles per VBlank below 1000", perVBlank, {0xE7, 0x03, 0, 0, 0, 0, 0, 0}},
      {"timed event kind", blob.size() - 4 - 29 + 8, {6}},
  };
  EeScheduler other(*rt, rt->budget(), rt->kernelBinding(), heap);
  for (const auto& m : cases) {
    std::vector<u8> bad = blob;
    ASSERT_LE(m.at + m.bytes.size(), bad.size()) << m.what;
    std::memcpy(bad.data() + m.at, m.bytes.data(), m.bytes.size());
    u64 offset = 0;
    EXPECT_FALSE(other.loadState(bad.data(), bad.size(), offset)) << m.what;
  }
  u64 offset = 0;
  // The same scheduler has refused each bad blob before this, so the good load also shows that
  // refusals leave it usable.
  EXPECT_TRUE(other.loadState(blob.data(), blob.size(), offset));
}

TEST_F(StateTest, WaitersMustBeThreadsWaitingOnThatObject) {
  buildBusyKernel();
  // Make the semaphore's waiter list name thread 2, which is READY.
  std::vector<u8> blob = save();
  // The semaphore record starts right after the thread records; find it by
  // its fields (key, id, count 0, max 3, init 0, attr 1, option 2, 1 waiter, 1).
  const u8 sema[] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                     1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  auto it = std::search(blob.begin(), blob.end(), std::begin(sema), std::end(sema));
  ASSERT_NE(it, blob.end());
  // The pattern is nine 32-bit words, so byte 32 is the low byte of the last one, the waiter's
  // thread id.
  it[32] = 2;
  EeScheduler other(*rt, rt->budget(), rt->kernelBinding(), heap);
  u64 offset = 0;
  EXPECT_FALSE(other.loadState(blob.data(), blob.size(), offset));
}

TEST_F(StateTest, LoadRebasesDeadlinesAndKeepsCycles) {
  startOnly();
  const std::vector<u8> blob = save();
  EeScheduler other(*rt, rt->budget(), rt->kernelBinding(), heap);
  u64 offset = 0;
  ASSERT_TRUE(other.loadState(blob.data(), blob.size(), offset));
  auto events = other.timedEventsCopy();
  ASSERT_EQ(events.size(), 1u);
  // The guest cycle is compared exactly because it is saved state, while the host deadline is
  // worked out on loading and can only be checked for its sign.
  EXPECT_EQ(events[0].cycle, 4915200u);
  EXPECT_EQ(other.nextEvent(), 4915200u);
  EXPECT_GT(events[0].deadlineNs, 0);
}

// A loaded event far beyond any host clock keeps the latest deadline
// instead of wrapping into the past.
TEST_F(StateTest, FarFutureEventDeadlineSaturates) {
  startOnly();
  sched->postTimedEvent(~0ull - 5, 0, {EVENT_ALARM, 99, 0});
  const std::vector<u8> blob = save();
  EeScheduler other(*rt, rt->budget(), rt->kernelBinding(), heap);
  u64 offset = 0;
  ASSERT_TRUE(other.loadState(blob.data(), blob.size(), offset));
  // The VBlank event is in the list as well, so the loop picks by cycle; without this flag it
  // would pass when the alarm was lost.
  bool seen = false;
  for (const EeTimedEvent& e : other.timedEventsCopy()) {
    if (e.cycle != ~0ull - 5) continue;
    seen = true;
    EXPECT_EQ(e.deadlineNs, std::numeric_limits<s64>::max());
  }
  EXPECT_TRUE(seen);
}

}  // namespace
