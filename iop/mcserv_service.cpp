// MCSERV answered on the host: each request block becomes one memory-card
// operation whose result goes back into the caller's receive buffer. Both
// function numberings (1..20, 254 and 112..128) are understood under either
// server id; the id itself is not consulted.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "iop/iop_service.h"

namespace halx::iop::detail {
namespace {

// A request flows from handleRpc through findFunction to readBlock, which copies 48 bytes of the
// block, and then to run, whose result lands in the first reply word. This value is that result
// when the function number is not in the table, or when the block is absent, too short or
// unreadable.
constexpr int32_t kBadRequest = -5;
// Equal to the twelve words of Request::w, so a descriptor block is copied whole.
constexpr uint32_t kDescriptorSize = 48;
// The name starts at byte 20, which leaves 1024 bytes for it: 20 + 1024 = 1044.
constexpr uint32_t kNameBlockSize = 1044;
constexpr uint32_t kNameOffset = 20;
// Byte 32 plus the 16-byte maximum ends at 48, so the inline data stays within the descriptor
// block.
constexpr uint32_t kInlineHeadOffset = 32;
constexpr uint32_t kUnknownLogCap = 32;

enum class Block { None, Descriptor, Name };
enum class Action {
  Init, Info, Open, Close, Seek, Read, Write, Flush, ChangeDir, List, SetInfo, Delete, Format, Unformat,
  Const1024, Const0,
};

struct FunctionRow {
  uint32_t function;
  bool newNumbering;
  Block block;
  Action action;
};

// Function numbers are unique across both numberings, so row order does not matter to the lookup.
// Paired rows share block and action; newNumbering changes just the Init reply length, the size of
// the cleared output area and the third Info address.
constexpr FunctionRow kFunctions[] = {
    {254, true, Block::None, Action::Init},          {112, false, Block::None, Action::Init},
    {1, true, Block::Descriptor, Action::Info},      {120, false, Block::Descriptor, Action::Info},
    {2, true, Block::Name, Action::Open},            {113, false, Block::Name, Action::Open},
    {3, true, Block::Descriptor, Action::Close},     {114, false, Block::Descriptor, Action::Close},
    {4, true, Block::Descriptor, Action::Seek},      {117, false, Block::Descriptor, Action::Seek},
    {5, true, Block::Descriptor, Action::Read},      {115, false, Block::Descriptor, Action::Read},
    {6, true, Block::Descriptor, Action::Write},     {116, false, Block::Descriptor, Action::Write},
    {10, true, Block::Descriptor, Action::Flush},    {122, false, Block::Descriptor, Action::Flush},
    {12, true, Block::Name, Action::ChangeDir},      {123, false, Block::Name, Action::ChangeDir},
    {13, true, Block::Name, Action::List},           {118, false, Block::Name, Action::List},
    {14, true, Block::Name, Action::SetInfo},        {124, false, Block::Name, Action::SetInfo},
    {15, true, Block::Name, Action::Delete},         {121, false, Block::Name, Action::Delete},
    {16, true, Block::Descriptor, Action::Format},   {119, false, Block::Descriptor, Action::Format},
    {17, true, Block::Descriptor, Action::Unformat}, {128, false, Block::Descriptor, Action::Unformat},
    {18, true, Block::Name, Action::Const1024},      {20, true, Block::Descriptor, Action::Const0},
};

const FunctionRow* findFunction(uint32_t function) {
  for (const FunctionRow& row : kFunctions)
    if (row.function == function) return &row;
  return nullptr;
}

// Holds references to the caller's request and the table row, so it must not outlive the handleRpc
// call. For Name blocks w still covers just the first 48 bytes; the name stays in EE memory and is
// passed on by address.
struct Request {
  const SifRpcRequest& rpc;
  const FunctionRow& row;
  uint32_t w[12] = {};
};

class McservService final : public IopService {
 public:
  // Keeps a pointer to the host without owning it, so the host must outlive the service.
  explicit McservService(IopHost& host) : host_(&host) {}
  std::string_view name() const override { return "MCSERV"; }
  std::span<const uint32_t> sids() const override { return kSids; }
  std::span<const std::string_view> aliases() const override { return kAliases; }
  void reset() override {
    {
      std::lock_guard lock(mutex_);
      unknownRpcLogs_ = 0;
    }
    // Sent after the lock is released, so the host is not called with mutex_ held. Init requests
    // send the same operation 0.
    op(0, {});
  }
  SifRpcReply handleRpc(const SifRpcRequest& rpc) override {
    const FunctionRow* row = findFunction(rpc.rpcNumber);
    if (!row) {
      logUnknown(rpc);
      writeResult(rpc, kBadRequest);
      return handledAtReceive(rpc);
    }
    // Answered before readBlock because Init has no request block and can reply with three words,
    // where the other functions reply with one.
    if (row->action == Action::Init) {
      const uint32_t words[3] = {uint32_t(op(0, {})), 0x205, 0x206};
      writeReplyWords(*host_, rpc, words, row->newNumbering ? 3 : 1);
      return handledAtReceive(rpc);
    }
    Request request{rpc, *row};
    // A failed read skips run, so neither the caller's output area nor the card is touched.
    const int32_t result = readBlock(request) ? run(request) : kBadRequest;
    writeResult(rpc, result);
    return handledAtReceive(rpc);
  }
  void dumpStats(std::vector<IopServiceStat>& out) override {
    std::lock_guard lock(mutex_);
    out.push_back({"unknown_rpc_logs", unknownRpcLogs_, false});
  }

 private:
  static constexpr uint32_t kSids[] = {0x80000400, 0x80000480};
  static constexpr std::string_view kAliases[] = {"mcserv", "xmcserv"};

  // Arguments fill request.args from index 0 in the order given; the longest lists here hold five.
  // Words become signed without a change of bits.
  int32_t op(int32_t number, std::initializer_list<uint32_t> args) {
    MemoryCardOpRequest request;
    request.op = number;
    size_t i = 0;
    for (uint32_t a : args) request.args[i++] = int32_t(a);
    return host_->memoryCardOp(request);
  }

  // The size test asks for the full block although 48 bytes are copied: a Name request with ssize
  // 48 is refused, since it needs 1044.
  bool readBlock(Request& r) {
    const uint32_t need = r.row.block == Block::Descriptor ? kDescriptorSize : kNameBlockSize;
    if (r.row.block == Block::None) return true;
    if (r.rpc.send == 0 || r.rpc.ssize < need) return false;
    return host_->readEeMemory(r.rpc.send, r.w, sizeof r.w);
  }

  // Information and read first clear the caller's output area.
  void zeroOutput(const Request& r) {
    if (r.w[7] != 0) host_->zeroEeMemory(r.w[7], r.row.newNumbering ? 192 : 64);
  }

  // Treats a length with the top bit set as negative and makes it 0: 0xFFFFFFFF gives 0, 512 stays
  // 512.
  static uint32_t count(uint32_t word) { return int32_t(word) < 0 ? 0 : word; }

  int32_t run(const Request& r) {
    const uint32_t* w = r.w;
    const uint32_t name = r.rpc.send + kNameOffset;
    switch (r.row.action) {
      case Action::Info:
        zeroOutput(r);
        // Without an output area the addresses must be zeros, as w[7] + 4 would otherwise turn
        // into address 4.
        if (w[7] == 0) return op(1, {w[1], w[2], 0, 0, 0});
        // With w[7] = 0x1000 the addresses are 0x1000, 0x1004 and, in the new numbering, 0x1090,
        // all inside the 192 bytes just cleared.
        return op(1, {w[1], w[2], w[7], w[7] + 4, r.row.newNumbering ? w[7] + 144 : 0});
      case Action::Open:
        // Bit 0x40 of the flags selects operation 14, which gets no flags word; other opens pass
        // the flags to operation 2.
        return (w[2] & 0x40) ? op(14, {w[0], w[1], name}) : op(2, {w[0], w[1], name, w[2]});
      case Action::Close: return op(3, {w[0]});
      case Action::Seek: return op(4, {w[0], w[4], w[5]});
      case Action::Read:
        // Must come before the operation, or it would wipe what the read delivers there.
        zeroOutput(r);
        return op(5, {w[0], w[6], count(w[3])});
      case Action::Write: return write(r);
      case Action::Flush: return op(7, {w[0]});
      case Action::ChangeDir: return op(8, {w[0], w[1], name, w[4]});
      case Action::SetInfo: return op(10, {w[0], w[1], name, w[4], w[2]});
      case Action::Delete: return op(11, {w[0], w[1], name});
      case Action::Format: return op(12, {w[1], w[2]});
      case Action::Unformat: return op(13, {w[1], w[2]});
      case Action::Const1024: return 1024;
      case Action::List:
      case Action::Const0: return 0;
      // handleRpc has already answered Init, so this case just completes the switch.
      case Action::Init: break;
    }
    return kBadRequest;
  }

  // Up to 16 leading bytes may travel inside the request block itself.
  int32_t write(const Request& r) {
    const uint32_t* w = r.w;
    // w[5] is unsigned, so 0 and anything above 16 both mean no inline head and a single write.
    if (w[5] < 1 || w[5] > 16) return op(6, {w[0], w[6], count(w[3])});
    const int32_t head = op(6, {w[0], r.rpc.send + kInlineHeadOffset, w[5]});
    // A failed head stops here, so the tail is not written after a gap.
    if (head < 0) return head;
    const int32_t tail = op(6, {w[0], w[6], count(w[3])});
    // Success reports both parts together: a head of 4 and a tail of 100 give 104. A tail error
    // replaces the sum even though the head was already handed over.
    return tail < 0 ? tail : head + tail;
  }

  void writeResult(const SifRpcRequest& rpc, int32_t result) {
    const uint32_t word = uint32_t(result);
    writeReplyWords(*host_, rpc, &word, 1);
  }

  void logUnknown(const SifRpcRequest& rpc) {
    {
      std::lock_guard lock(mutex_);
      // The counter stops at 32 and further unknown calls stay silent until reset clears it. The
      // line itself is logged after the lock is dropped.
      if (unknownRpcLogs_ >= kUnknownLogCap) return;
      ++unknownRpcLogs_;
    }
    char line[160];
    std::snprintf(line, sizeof line, "MCSERV unknown RPC sid=0x%x function=0x%x send=0x%x size=0x%x", rpc.sid,
                  rpc.rpcNumber, rpc.send, rpc.ssize);
    host_->log(kIopLogWarning, line);
  }

  IopHost* host_;
  std::mutex mutex_;
  uint32_t unknownRpcLogs_ = 0;
};

}  // namespace

std::unique_ptr<IopService> makeMcservService(IopHost& host) { return std::make_unique<McservService>(host); }

}  // namespace halx::iop::detail
