/*
 * Drives the memory-card, DBCMAN and LIBSD services through handleRpc against a test host, then
 * checks guest memory, card operations, notices and log lines. Requests come from rpc, which
 * points them at kSend and kRecv unless told otherwise. Where the reply size matters, the reply
 * area is filled beforehand, so words a service left alone can be told from those it wrote. The
 * host keeps its state between calls of one test, so the order of calls and clearing matters.
 */
#include <gtest/gtest.h>

#include "iop/iop_service.h"
#include "iop/iop_services_test_support.h"

namespace halx::iop {
namespace {

using detail::IopService;
using test::ServiceHost;

constexpr uint32_t kSend = 0x1000, kRecv = 0x3000;
constexpr uint32_t kFill = 0xAAAAAAAA;

SifRpcRequest rpc(uint32_t sid, uint32_t function, uint32_t ssize, uint32_t rsize, uint32_t send = kSend,
                  uint32_t recv = kRecv) {
  SifRpcRequest r;
  r.sid = sid;
  r.rpcNumber = function;
  r.send = send;
  r.ssize = ssize;
  r.recv = recv;
  r.rsize = rsize;
  return r;
}

class McservTest : public ::testing::Test {
 protected:
  void SetUp() override { host.putWords(kRecv, {kFill, kFill, kFill, kFill}); }
  SifRpcReply call(uint32_t function, uint32_t ssize, uint32_t rsize = 4) {
    // Operations from an earlier call are dropped, so cardOps holds just those of this one.
    host.cardOps.clear();
    return mcserv->handleRpc(rpc(0x80000400, function, ssize, rsize));
  }
  ServiceHost host;
  std::unique_ptr<IopService> mcserv = detail::makeMcservService(host);
};

TEST_F(McservTest, InitialisationAnswersItsVersionWords) {
  struct Case {
    uint32_t function, rsize;
    std::vector<uint32_t> expected;
  } cases[] = {
      {254, 12, {0, 0x205, 0x206, kFill}},
      {254, 8, {0, 0x205, kFill, kFill}},
      {112, 12, {0, kFill, kFill, kFill}},
  };
  for (const Case& c : cases) {
    // Refills the reply words that the previous row overwrote; without it, the second row would
    // still see 0x206 in its third word.
    SetUp();
    const SifRpcReply reply = call(c.function, 0, c.rsize);
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.replyAddress, kRecv);
    ASSERT_EQ(host.cardOps.size(), 1u);
    EXPECT_EQ(host.cardOps[0].op, 0);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(host.word(kRecv + 4 * k), c.expected[k]) << c.function << " " << k;
  }
}

TEST_F(McservTest, RequestBlocksBecomeOneCardOperation) {
  // Functions differ in how they pick words from the block: 2 passes its first two words and the
  // address kSend + 20, just past five 4-byte words, while 113 also passes its third word, 0x202.
  // For function 1, an output address of 0x6000 in the eighth word becomes three addresses,
  // 0x6000, 0x6004 and 0x6090, but a zero there stays zero in all three.
  struct Case {
    uint32_t function, ssize;
    std::vector<uint32_t> block;  // w0..
    int32_t op;
    std::vector<int32_t> args;
  } cases[] = {
      {2, 1044, {0, 1, 0x40}, 14, {0, 1, int32_t(kSend + 20)}},
      {113, 1044, {1, 0, 0x202}, 2, {1, 0, int32_t(kSend + 20), 0x202}},
      {3, 48, {7}, 3, {7}},
      {117, 48, {7, 0, 0, 0, 100, 1}, 4, {7, 100, 1}},
      {5, 48, {7, 0, 0, uint32_t(-8), 0, 0, 0x5000}, 5, {7, 0x5000, 0}},
      {6, 48, {7, 0, 0, 100, 0, 17, 0x5000}, 6, {7, 0x5000, 100}},
      {1, 48, {0, 1, 0, 0, 0, 0, 0, 0}, 1, {1, 0, 0, 0, 0}},
      {1, 48, {0, 1, 0, 0, 0, 0, 0, 0x6000}, 1, {1, 0, 0x6000, 0x6004, 0x6090}},
      {120, 48, {0, 1, 0, 0, 0, 0, 0, 0x6000}, 1, {1, 0, 0x6000, 0x6004, 0}},
      {122, 48, {9}, 7, {9}},
      {12, 1044, {0, 1, 0, 0, 0x7000}, 8, {0, 1, int32_t(kSend + 20), 0x7000}},
      {124, 1044, {0, 1, 3, 0, 0x7000}, 10, {0, 1, int32_t(kSend + 20), 0x7000, 3}},
      {15, 1044, {0, 1}, 11, {0, 1, int32_t(kSend + 20)}},
      {119, 48, {0, 1, 0}, 12, {1, 0}},
      {17, 48, {0, 1, 0}, 13, {1, 0}},
  };
  for (const Case& c : cases) {
    // Twelve words cover a 48-byte request and wipe what the previous row left.
    std::vector<uint32_t> block(12, 0);
    std::copy(c.block.begin(), c.block.end(), block.begin());
    for (size_t k = 0; k < block.size(); ++k) host.putWords(kSend + 4 * uint32_t(k), {block[k]});
    call(c.function, c.ssize);
    ASSERT_EQ(host.cardOps.size(), 1u) << c.function;
    EXPECT_EQ(host.cardOps[0].op, c.op) << c.function;
    for (size_t k = 0; k < 5; ++k)
      EXPECT_EQ(host.cardOps[0].args[k], k < c.args.size() ? c.args[k] : 0) << c.function << " arg " << k;
    // With no cardResults set, the reply word is expected to carry the operation number, which
    // ties the answer to the operation that ran.
    EXPECT_EQ(host.word(kRecv), uint32_t(c.op)) << c.function;
  }
}

TEST_F(McservTest, WriteWithInlineHeadAddsBothParts) {
  // The sixth word says that 3 bytes sit inline at kSend + 32, right after eight 4-byte words; the
  // other 100 bytes are at 0x5000. The two results, 3 and 100, add up to the reply of 103.
  host.putWords(kSend, {7, 0, 0, 100, 0, 3, 0x5000, 0});
  host.cardResults = {3, 100};
  call(6, 48);
  ASSERT_EQ(host.cardOps.size(), 2u);
  EXPECT_EQ(host.cardOps[0].args[1], int32_t(kSend + 32));
  EXPECT_EQ(host.cardOps[0].args[2], 3);
  EXPECT_EQ(host.cardOps[1].args[1], 0x5000);
  EXPECT_EQ(host.word(kRecv), 103u);

  host.cardResults = {-2};
  call(6, 48);
  EXPECT_EQ(host.cardOps.size(), 1u) << "a failed head stops the write";
  EXPECT_EQ(int32_t(host.word(kRecv)), -2);
}

TEST_F(McservTest, NoOperationRowsAndShortBlocks) {
  const std::pair<uint32_t, uint32_t> constant[] = {{13, 0}, {118, 0}, {18, 1024}, {20, 0}};
  for (auto [function, answer] : constant) {
    call(function, 1044);
    EXPECT_TRUE(host.cardOps.empty()) << function;
    EXPECT_EQ(host.word(kRecv), answer) << function;
  }
  // One byte short of the 1044 that function 2 is given in the table above, so it answers -5
  // without a card operation.
  call(2, 1043);
  EXPECT_TRUE(host.cardOps.empty());
  EXPECT_EQ(int32_t(host.word(kRecv)), -5);
  mcserv->handleRpc(rpc(0x80000400, 3, 48, 4, 0));
  EXPECT_EQ(int32_t(host.word(kRecv)), -5) << "no send buffer";
}

TEST_F(McservTest, ReadAndInformationClearTheOutputArea) {
  host.putWords(0x6000, {1, 2});
  // 188 is the offset of the last word in a 192-byte area, so clearing is checked at both ends.
  host.putWords(0x6000 + 188, {3});
  host.putWords(kSend, {0, 1, 0, 0, 0, 0, 0, 0x6000});
  call(1, 48);
  EXPECT_EQ(host.word(0x6000), 0u);
  EXPECT_EQ(host.word(0x6000 + 188), 0u);
  host.putWords(0x6000 + 60, {5});
  host.putWords(0x6000 + 64, {6});
  call(115, 48);
  EXPECT_EQ(host.word(0x6000 + 60), 0u);
  EXPECT_EQ(host.word(0x6000 + 64), 6u) << "the old numbering clears 64 bytes";
}

TEST_F(McservTest, UnknownFunctionsAnswerMinusFiveAndLogAtMost32Times) {
  call(99, 0);
  EXPECT_EQ(int32_t(host.word(kRecv)), -5);
  const auto log = host.takeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "2 MCSERV unknown RPC sid=0x80000400 function=0x63 send=0x1000 size=0x0");
  // The first call used one of the 32 lines, so 40 more calls add 31.
  for (int k = 0; k < 40; ++k) call(99, 0);
  EXPECT_EQ(host.takeLog().size(), 31u);
  mcserv->reset();
  call(99, 0);
  EXPECT_EQ(host.takeLog().size(), 1u) << "reset restarts the cap";
}

TEST_F(McservTest, SmallOrMissingReceiveBuffersGetNothing) {
  mcserv->handleRpc(rpc(0x80000480, 99, 0, 3));
  EXPECT_EQ(host.word(kRecv), kFill);
  const SifRpcReply reply = mcserv->handleRpc(rpc(0x80000480, 254, 0, 12, kSend, 0));
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(reply.replyAddress, 0u);
  // Twelve bytes from 0xFFFFFFFC run past 2^32, and nothing may land in the usual reply area
  // instead.
  mcserv->handleRpc(rpc(0x80000480, 254, 0, 12, kSend, 0xFFFFFFFC));
  EXPECT_EQ(host.word(kRecv), kFill);
}

TEST(DbcmanService, VersionCheckWritesWhatFits) {
  struct Case {
    // Whole words that fit are written, up to four: 8 bytes give 2, 64 bytes still give 4, and 3
    // bytes give none and count as a failed write. The fifth word stays zero in each row to show
    // the limit.
    uint32_t rsize;
    uint32_t written;
    uint64_t failed;
  } cases[] = {{8, 2, 0}, {3, 0, 1}, {16, 4, 0}, {64, 4, 0}};
  for (const Case& c : cases) {
    ServiceHost host;
    host.putWords(kRecv, {0, 0, 0, 0, 0});
    auto dbcman = detail::makeDbcmanService(host);
    const SifRpcReply reply = dbcman->handleRpc(rpc(0x80001300, 0x80001363, 0, c.rsize));
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.replyAddress, kRecv);
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(host.word(kRecv + 4 * k), k < c.written ? 0x310u : 0u);
    std::vector<IopServiceStat> stats;
    dbcman->dumpStats(stats);
    ASSERT_EQ(stats.size(), 4u);
    EXPECT_EQ(stats[1].value, 1u);
    EXPECT_EQ(stats[2].value, c.failed);
  }
}

TEST(DbcmanService, LogsFirstVersionCheckAndCapsStubLines) {
  ServiceHost host;
  auto dbcman = detail::makeDbcmanService(host);
  std::vector<IopServiceStat> stats;
  dbcman->dumpStats(stats);
  ASSERT_EQ(stats.size(), 4u);
  EXPECT_EQ(stats[0].key, "reported_version");
  EXPECT_TRUE(stats[0].hex);
  // 784 is 0x310, the version itself, so the three counters must all start at zero.
  EXPECT_EQ(stats[0].value + stats[1].value + stats[2].value + stats[3].value, 784u);

  for (int k = 0; k < 3; ++k) dbcman->handleRpc(rpc(0x80001300, 0x80001363, 0, 16));
  EXPECT_EQ(host.takeLog(), std::vector<std::string>{"1 [DBCMAN:HLE] check-version reply=0x310"});

  EXPECT_TRUE(dbcman->handleRpc(rpc(0x80001300, 5, 0, 0, kSend, 0)).handled);
  EXPECT_TRUE(host.takeLog().empty()) << "no receive buffer: neither counts nor logs";

  // The call without a receive buffer didn't use up a line, so all 32 are left and the 33rd call
  // is silent.
  for (int k = 0; k < 33; ++k) dbcman->handleRpc(rpc(0x80001300, 0x12, 8, 4));
  const auto log = host.takeLog();
  ASSERT_EQ(log.size(), 32u);
  EXPECT_EQ(log[0], "1 [DBCMAN:stub] sid=0x80001300 rpc=0x12 send=0x1000 sendSize=0x8 recv=0x3000 recvSize=0x4");
  EXPECT_FALSE(dbcman->handleRpc(rpc(0x80001301, 0x12, 8, 4)).handled);
}

TEST(LibSdService, PassesEveryCallToTheSoundDriver) {
  ServiceHost host;
  auto libsd = detail::makeLibSdService(host);
  // The test puts nothing at send address 0xDEAD0000; the call is still handled and the notice
  // must carry the address unchanged.
  const SifRpcReply reply = libsd->handleRpc(rpc(0x80000701, 0x8010, 16, 4, 0xDEAD0000));
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(reply.replyAddress, kRecv);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].function, 0x8010u);
  EXPECT_EQ(host.notices[0].send.address, 0xDEAD0000u);
  EXPECT_EQ(host.notices[0].receive.size, 4u);
  EXPECT_FALSE(libsd->handleRpc(rpc(0x80000700, 1, 0, 0)).handled);
}

}  // namespace
}  // namespace halx::iop
