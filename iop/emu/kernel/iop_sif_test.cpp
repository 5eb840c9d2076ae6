// sifcmd command sends and servers, sifman DMA, and EE RPCs answered by an
// IRX-registered server.
#include "iop/emu/kernel/iop_sif.h"

#include <gtest/gtest.h>

#include <cstring>

#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_state_test_support.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

using namespace test::enc;

// Calls the exports straight through the registers; the fake host's arrays stand for EE memory and
// record the delivered commands.
struct SifFixture : ::testing::Test {
  test::FakeIopHost host;
  IopEmulator iop{host};
  IopEmulator::Impl& impl = iop.impl();
  IopCpuContext ctx;

  SifFixture() { ctx.gpr[kRegSp] = 0x7F00; }
  uint32_t cmd(uint16_t number, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, std::vector<uint32_t> stack = {}) {
    ctx.gpr[kRegA0] = a0;
    ctx.gpr[kRegA1] = a1;
    ctx.gpr[kRegA2] = a2;
    ctx.gpr[kRegA3] = a3;
    // The fifth argument lies at sp + 16, which is 0x7F10 for the stack pointer set in the
    // constructor. The two addresses must move together.
    for (size_t k = 0; k < stack.size(); ++k) impl.memory.write32(0x7F10 + 4 * static_cast<uint32_t>(k), stack[k]);
    EXPECT_TRUE(impl.sif.handleSifcmd(number, ctx));
    return ctx.gpr[kRegV0];
  }
  uint32_t dma(uint32_t records, uint32_t count) {
    ctx.gpr[kRegA0] = records;
    ctx.gpr[kRegA1] = count;
    impl.sif.handleSifman(7, ctx);
    return ctx.gpr[kRegV0];
  }
  // Writes one 16-byte DMA record: source, destination, size and an unused word.
  void record(uint32_t at, uint32_t source, uint32_t destination, int32_t size) {
    const uint32_t words[4] = {source, destination, static_cast<uint32_t>(size), 0};
    impl.memory.writeBlock(at, words, 16);
  }
};

TEST_F(SifFixture, CommandSends) {
  // 120 bytes are written so that the 113-byte send is refused for its size and not for undefined
  // memory.
  std::vector<uint8_t> packet(120, 0x5A);
  impl.memory.writeBlock(0x2000, packet.data(), 120);
  // Refused sizes use up no id, so the 16-byte send after two refusals gets 2.
  const std::pair<uint32_t, uint32_t> cases[] = {{112, 1}, {113, 0}, {15, 0}, {16, 2}};
  for (auto [size, id] : cases) EXPECT_EQ(cmd(12, 0x80000010, 0x2000, size, 0, {0x1234, 0}), id) << size;
  EXPECT_EQ(cmd(12, 7, 0x3000, 16, 0, {0, 0}), 0u);  // never written
  ASSERT_EQ(host.sifCommands.size(), 2u);
  const std::vector<uint8_t>& first = host.sifCommands[0].second;
  uint32_t words[4];
  std::memcpy(words, first.data(), 16);
  EXPECT_EQ(words[0], 112u);
  EXPECT_EQ(words[1], 0x1234u);
  EXPECT_EQ(words[2], 0x80000010u);
  // The first word after the header still holds the sender's bytes.
  EXPECT_EQ(words[3], 0x5A5A5A5Au);
  impl.memory.writeBlock(0x2100, "extra", 5);
  EXPECT_EQ(cmd(13, 9, 0x2000, 32, 0x2100, {0x500, 5}), 3u);
  std::memcpy(words, host.sifCommands.back().second.data(), 8);
  // The header carries the packet size in its low byte and the extra size above it.
  EXPECT_EQ(words[0], 32u | (5u << 8));
  EXPECT_EQ(std::memcmp(host.ee.data() + 0x500, "extra", 5), 0);
  record(0x2200, 0x2000, 0x600, 8);
  EXPECT_EQ(dma(0x2200, 1), 4u);  // the counter is shared with sifman
}

TEST_F(SifFixture, DmaCopiesAllOrNothing) {
  impl.memory.writeBlock(0x2000, "abcdefgh", 8);
  record(0x3000, 0x2000, 0x100, 4);
  // A record of size zero is passed over without failing the list.
  record(0x3010, 0x2000, 0x200, 0);
  record(0x3020, 0x2004, 0x300, 4);
  EXPECT_EQ(dma(0x3000, 3), 1u);
  EXPECT_EQ(std::memcmp(host.ee.data() + 0x100, "abcd", 4), 0);
  EXPECT_EQ(std::memcmp(host.ee.data() + 0x300, "efgh", 4), 0);
  record(0x3000, 0x2000, 0x400, 4);
  record(0x3010, 0x2000, 0x7FFFFFF0, 4);  // unreadable EE destination
  EXPECT_EQ(dma(0x3000, 2), 0u);
  // The first record was good, yet its destination is untouched: the second one failed the check
  // made before any copy.
  EXPECT_EQ(host.ee[0x400], 0);
  // One more than the 32 records a call accepts.
  EXPECT_EQ(dma(0x3000, 33), 0u);
}

TEST_F(SifFixture, RpcToAnIrxServer) {
  // Server: doubles the first word of its buffer and replies with the buffer.
  const uint32_t server[] = {lw(8, 5, 0), nop(), addu(8, 8, 8), sw(8, 5, 0), jr(31), addiu(2, 0, 0)};
  // The nop fills the load delay slot. The addiu in the jump's delay slot returns 0, which makes
  // the dispatcher reply with the registered buffer.
  for (uint32_t k = 0; k < 6; ++k) impl.memory.write32(0x1000 + 4 * k, server[k]);
  impl.memory.zeroBlock(0x4000, 64);
  EXPECT_EQ(cmd(17, 0x4000, 0x80000001, 0x1000, 0x5000, {0, 0, 0}), 0x4000u);
  // Registering the same sid again replaces the entry, so the count below stays at 1.
  EXPECT_EQ(cmd(17, 0x4000, 0x80000001, 0x1000, 0x5000, {0, 0, 0}), 0x4000u);
  EXPECT_EQ(iop.rpcServerCount(), 1u);
  EXPECT_EQ(impl.memory.read32(0x4000 + 44), 0x5000u);
  const uint32_t value = 21;
  std::memcpy(host.ee.data() + 0x800, &value, 4);
  SifRpcRequest request;
  request.sid = 0x80000001;
  request.rpcNumber = 3;
  request.send = 0x800;
  request.ssize = 4;
  request.recv = 0x900;
  request.rsize = 4;
  const SifRpcReply reply = iop.handleSifRpc(request);
  EXPECT_TRUE(reply.handled);
  EXPECT_TRUE(reply.signalIfNoWait);
  EXPECT_TRUE(reply.signalAlways);
  EXPECT_EQ(reply.noEeServer, 1u);
  EXPECT_EQ(reply.replyAddress, 0x900u);
  uint32_t answered;
  std::memcpy(&answered, host.ee.data() + 0x900, 4);
  // 21 went into the buffer, was doubled in place, and came back from the same buffer.
  EXPECT_EQ(answered, 42u);
  request.sid = 0x80000002;
  // No server is registered under this sid, so the call is left unhandled.
  EXPECT_FALSE(iop.handleSifRpc(request).handled);
  // A reply address 16 bytes below the end of RAM delivers 16 bytes and 48 zeros.
  const uint32_t tail[] = {lui(2, 0x20), jr(31), addiu(2, 2, 0xFFF0)};
  // The lui gives 0x200000, the end of RAM, and the delay slot adds 0xFFF0 as -16, so the function
  // returns 0x1FFFF0.
  for (uint32_t k = 0; k < 3; ++k) impl.memory.write32(0x1100 + 4 * k, tail[k]);
  // Registers with neither a server structure nor a buffer; the request's 4 bytes are then not
  // copied in, and the function runs all the same.
  cmd(17, 0, 0x80000003, 0x1100, 0, {0, 0, 0});
  // A non-zero fill, so that the zeros checked below must have been written by the reply.
  std::memset(host.ee.data() + 0xA00, 0xEE, 64);
  request.sid = 0x80000003;
  request.recv = 0xA00;
  request.rsize = 64;
  EXPECT_TRUE(iop.handleSifRpc(request).handled);
  EXPECT_EQ(host.ee[0xA00 + 16], 0);
  EXPECT_EQ(host.ee[0xA00 + 63], 0);
}

// Data that cannot be moved fails the call: the server does not run on a
// buffer that never arrived, a reply that cannot be delivered is no answer,
// and neither is handed on to another side.
TEST_F(SifFixture, RpcCopyFailuresFailTheCall) {
  const uint32_t server[] = {lw(8, 5, 0), nop(), addu(8, 8, 8), sw(8, 5, 0), jr(31), addiu(2, 0, 0)};
  for (uint32_t k = 0; k < 6; ++k) impl.memory.write32(0x1000 + 4 * k, server[k]);
  // Leaves 21 in the buffer. A server run on this stale value would turn it into 42, so an
  // unchanged 21 proves that it did not run.
  impl.memory.write32(0x5000, 21);
  cmd(17, 0x4000, 0x80000001, 0x1000, 0x5000, {0, 0, 0});
  struct Case {
    const char* what;
    uint32_t send, recv, bufferAfter;
  } cases[] = {{"unreadable send", 0x7FFFFFF0, 0x900, 21}, {"unwritable receive", 0x800, 0x7FFFFFF0, 14}};
  // The second case does deliver its data: 7 arrives, is doubled to 14, and only the reply fails.
  std::memcpy(host.ee.data() + 0x800, "\x07\0\0\0", 4);
  for (const Case& c : cases) {
    SifRpcRequest request;
    request.sid = 0x80000001;
    request.send = c.send;
    request.ssize = 4;
    request.recv = c.recv;
    request.rsize = 4;
    const SifRpcReply reply = iop.handleSifRpc(request);
    EXPECT_FALSE(reply.handled) << c.what;
    EXPECT_TRUE(reply.failed) << c.what;
    // A failed call must not signal completion to the EE side either.
    EXPECT_FALSE(reply.signalAlways || reply.signalIfNoWait) << c.what;
    EXPECT_EQ(impl.memory.read32(0x5000), c.bufferAfter) << c.what;
  }
}

TEST_F(SifFixture, StateBlock) {
  // Three different stack values fill the callback, its buffer and the queue, so the round trip
  // covers those fields with non-zero data.
  cmd(17, 0, 0x80000001, 0x1000, 0x5000, {1, 2, 3});
  std::vector<uint8_t> block;
  impl.sif.saveState(block);
  IopSif copy(host, impl.memory, impl.threads);
  test::expectBlockRoundTrip(block, copy);
  EXPECT_TRUE(copy.hasServer(0x80000001));
  std::vector<uint8_t> tooMany = block;
  const uint32_t count = 4097;
  // The server count follows two words and one byte, at offset 9.
  std::memcpy(&tooMany[9], &count, 4);
  // The block is made long enough for all 4097 records, so the refusal comes from the count and
  // not from running out of data.
  tooMany.resize(13 + 36 * 4097);
  IopSif::Staged staged;
  size_t cursor = 0;
  EXPECT_FALSE(copy.parseState(tooMany.data(), tooMany.size(), cursor, staged));
}

}  // namespace
}  // namespace halx::iop
