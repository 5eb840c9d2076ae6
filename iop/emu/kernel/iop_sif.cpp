/*
 * Answers the sifcmd and sifman imports of IOP modules and runs the RPC servers they register.
 * Commands and DMA are checked first, then copied at once through the host and guest memory, and
 * both draw their ids from one counter in which 0 stands for failure. Registration only stores a
 * server under its sid; dispatchRpc later looks it up, copies the request in, calls the guest
 * function and copies the reply out. State is parsed into a Staged object and replaces the live
 * members only in commitState.
 */
#include "iop/emu/kernel/iop_sif.h"

#include <algorithm>
#include <cstring>

#include "iop/emu/iop_emulator.h"
#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_state_io.h"
#include "iop/emu/kernel/iop_thread_manager.h"
#include "iop/emu/r3000_interpreter.h"

namespace halx::iop {
namespace {

constexpr uint32_t kStateVersion = 1;
// Applied both when a server is registered and when state is parsed, so a table built here stays
// within what a load accepts.
constexpr uint32_t kMaxServers = kIopStateRecordLimit;
constexpr uint32_t kMaxPacket = 112;

// The first three words of a 16-byte guest record; the fourth is read but ignored. The size is
// signed so that a negative one can be skipped like zero.
struct DmaRecord {
  uint32_t source, destination;
  int32_t size;
};

}  // namespace

// The fifth argument is index 0, at the caller's sp + 16.
uint32_t IopSif::stackArgument(const IopCpuContext& ctx, uint32_t index) const {
  // The calling convention reserves 16 bytes at sp for a0 to a3, so index 1 is read from sp + 20.
  return memory_->read32(ctx.gpr[kRegSp] + 16 + 4 * index);
}

uint32_t IopSif::takeTransferId() {
  // Runs from 1 to 0x7FFFFFFF and then back to 1, so an id is never taken for the 0 that reports
  // failure.
  const uint32_t id = transferCounter_;
  transferCounter_ = transferCounter_ >= 0x7FFFFFFF ? 1 : transferCounter_ + 1;
  return id;
}

uint32_t IopSif::sendCommand(const IopCpuContext& ctx) {
  const uint32_t command = ctx.gpr[kRegA0], packet = ctx.gpr[kRegA1], size = ctx.gpr[kRegA2];
  const uint32_t extraSource = ctx.gpr[kRegA3], eeAddress = stackArgument(ctx, 0);
  const int32_t extraSigned = static_cast<int32_t>(stackArgument(ctx, 1));
  // The lower bound leaves room for the three header words written below; the upper one keeps the
  // copy inside the local buffer.
  if (!packet || size < 16 || size > kMaxPacket || !memory_->isRangeDefined(packet, size)) return 0;
  uint8_t bytes[kMaxPacket] = {};
  if (!memory_->readBlock(packet, bytes, size)) return 0;
  const uint32_t extra = extraSigned > 0 ? static_cast<uint32_t>(extraSigned) : 0;
  if (extra) {
    if (!extraSource || !eeAddress || !memory_->isRangeDefined(extraSource, extra)) return 0;
    std::vector<uint8_t> data(extra);
    // The extra data reaches EE memory before the command is delivered, so whoever handles the
    // command finds it in place.
    if (!memory_->readBlock(extraSource, data.data(), extra) || !host_->writeEeMemory(eeAddress, data.data(), extra)) {
      return 0;
    }
  }
  // The packet size fills the low byte and the extra size the bits above: 32 and 5 give 0x520.
  // Only the local copy is patched; the guest's packet stays as it was.
  const uint32_t header[3] = {(size & 0xFF) | (extra << 8), eeAddress, command};
  std::memcpy(bytes, header, sizeof header);
  host_->deliverSifCommand(command, bytes, size);
  return takeTransferId();
}

// Nothing is copied unless every source is defined and every destination readable.
uint32_t IopSif::dmaTransfer(uint32_t records, uint32_t count) {
  if (!records || count < 1 || count > 32) return 0;
  std::vector<DmaRecord> kept;
  uint32_t largest = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t words[4];
    if (!memory_->readBlock(records + 16 * k, words, sizeof words)) return 0;
    const DmaRecord r{words[0], words[1], static_cast<int32_t>(words[2])};
    // An empty record is skipped without an error, so a list of nothing but empty records still
    // returns an id.
    if (r.size <= 0) continue;
    if (!memory_->isRangeDefined(r.source, static_cast<uint32_t>(r.size))) return 0;
    kept.push_back(r);
    // One scratch buffer, sized for the longest record, serves every copy.
    largest = std::max(largest, static_cast<uint32_t>(r.size));
  }
  std::vector<uint8_t> scratch(largest);
  for (const DmaRecord& r : kept) {
    // The bytes read here are thrown away. The read only proves the destination reachable before
    // the first write is made.
    if (!host_->readEeMemory(r.destination, scratch.data(), static_cast<uint32_t>(r.size))) return 0;
  }
  for (const DmaRecord& r : kept) {
    if (!memory_->readBlock(r.source, scratch.data(), static_cast<uint32_t>(r.size)) ||
        !host_->writeEeMemory(r.destination, scratch.data(), static_cast<uint32_t>(r.size))) {
      return 0;
    }
  }
  return takeTransferId();
}

bool IopSif::handleSifcmd(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0];
  uint32_t& v0 = ctx.gpr[kRegV0];
  // Inside this range a number without its own case returns 0 as success; outside it the import is
  // reported as not served.
  if (exportNumber < 4 || exportNumber > 29) return false;
  switch (exportNumber) {
    case 12:
    case 13: v0 = sendCommand(ctx); return true;
    case 17: {
      // A sid already in the table may register again even when the table is full, because it
      // replaces its own entry.
      if (!servers_.count(ctx.gpr[kRegA1]) && servers_.size() >= kMaxServers) return (v0 = 0), true;
      const IopRpcServer s{ctx.gpr[kRegA1], a0, ctx.gpr[kRegA2], ctx.gpr[kRegGp], ctx.gpr[kRegA3],
                           stackArgument(ctx, 0), stackArgument(ctx, 1), stackArgument(ctx, 2)};
      servers_[s.sid] = s;
      // Without a server structure the server is still registered, but nothing is written to the
      // guest and the call returns 0.
      if (a0) {
        memory_->write32(a0 + 32, s.sid);
        memory_->write32(a0 + 40, s.function);
        memory_->write32(a0 + 44, s.buffer);
      }
      v0 = a0;
      return true;
    }
    case 19: v0 = a0; return true;
    case 22:
      // The module's service loop just sleeps: requests do not queue for this thread, as
      // dispatchRpc calls the server function itself.
      threads_->sleepCurrent(ctx);
      v0 = 0;
      return true;
    case 24: {
      // The guest names the server by its structure address while the map is keyed by sid, hence
      // the search.
      const auto it = std::find_if(servers_.begin(), servers_.end(), [&](const auto& e) { return e.second.serverData == a0; });
      if (it != servers_.end()) servers_.erase(it);
      v0 = 0;
      return true;
    }
    default: v0 = 0; return true;
  }
}

bool IopSif::handleSifman(uint16_t exportNumber, IopCpuContext& ctx) {
  uint32_t& v0 = ctx.gpr[kRegV0];
  switch (exportNumber) {
    case 4:
    case 5: initialised_ = 1; v0 = 0; break;
    case 7: v0 = dmaTransfer(ctx.gpr[kRegA0], ctx.gpr[kRegA1]); break;
    // The same answer for any id, since dmaTransfer has done its copying before it returns one.
    case 8: v0 = 0xFFFFFFFF; break;
    case 29: v0 = initialised_; break;
    default: v0 = 0; break;
  }
  return true;
}

// A server never runs on data that did not arrive, and a reply that could not
// be delivered is no answer.
SifRpcReply IopSif::dispatchRpc(const SifRpcRequest& request, IopGuestExecutor& executor) {
  const auto it = servers_.find(request.sid);
  // With no server here the reply stays at its defaults, which is different from the failed reply
  // used when a copy goes wrong.
  if (it == servers_.end() || !it->second.function) return {};
  const IopRpcServer server = it->second;  // the function may unregister itself
  SifRpcReply failure;
  failure.failed = true;
  if (request.ssize && server.buffer) {
    // The copy is cut at the end of IOP RAM, and a buffer at or past the end gets nothing. The
    // function is still told the full ssize.
    const uint32_t n = std::min(request.ssize, kIopRamBytes - std::min(server.buffer, kIopRamBytes));
    std::vector<uint8_t> data(n);
    if (n && !(host_->readEeMemory(request.send, data.data(), n) && memory_->writeBlock(server.buffer, data.data(), n)))
      return failure;
  }
  uint32_t reply = executor.call(server.function, request.rpcNumber, server.buffer, request.ssize, 0, server.gp);
  // A function that returns 0 answers with its registered buffer.
  if (!reply) reply = server.buffer;
  if (request.recv && request.rsize && reply) {
    const uint32_t p = reply & kIopAddressMask;
    if (p < kIopRamBytes) {
      // What lies past the end of RAM reads as zeros: a reply 0x100 bytes below the end with an
      // rsize of 0x180 copies 0x100 bytes and clears 0x80.
      const uint32_t m = std::min(kIopRamBytes - p, request.rsize);
      if (!host_->writeEeMemory(request.recv, memory_->ram() + p, m) ||
          (m < request.rsize && !host_->zeroEeMemory(request.recv + m, request.rsize - m)))
        return failure;
    }
  }
  SifRpcReply out;
  out.handled = true;
  out.replyAddress = request.recv;
  out.signalIfNoWait = true;
  out.signalAlways = true;
  out.noEeServer = 1;
  return out;
}

void IopSif::reset() {
  servers_.clear();
  transferCounter_ = 1;
  initialised_ = 0;
}

void IopSif::saveState(std::vector<uint8_t>& out) const {
  StateWriter w(out);
  w.u32(kStateVersion);
  w.u32(transferCounter_);
  w.u8(initialised_ ? 1 : 0);
  w.u32(static_cast<uint32_t>(servers_.size()));
  for (const auto& [sid, s] : servers_) {
    // Nine words a server: the map key, then the record, whose own sid repeats it. parseState
    // reads them in this order, so the two lists must change together.
    for (uint32_t v : {sid, s.sid, s.serverData, s.function, s.gp, s.buffer, s.cfunction, s.cbuffer, s.queue}) w.u32(v);
  }
}

bool IopSif::parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& s) const {
  StateReader r(data, size, cursor);
  s = Staged{};
  if (r.u32() != kStateVersion) return false;
  const uint32_t counter = r.u32();
  // A stored 0 becomes 1, since handing out 0 would report failure for a transfer that worked.
  s.transferCounter = counter ? counter : 1;
  s.initialised = r.u8() ? 1 : 0;
  const uint32_t count = r.count(kMaxServers);
  for (uint32_t k = 0; k < count && r.ok(); ++k) {
    const uint32_t key = r.u32();
    IopRpcServer v;
    for (uint32_t* f : {&v.sid, &v.serverData, &v.function, &v.gp, &v.buffer, &v.cfunction, &v.cbuffer, &v.queue}) *f = r.u32();
    s.servers[key] = v;
  }
  if (!r.ok()) return false;
  // The cursor moves only on success, so after a refusal the caller still stands at the start of
  // the block.
  cursor = r.position();
  return true;
}

void IopSif::commitState(Staged&& s) {
  servers_ = std::move(s.servers);
  transferCounter_ = s.transferCounter;
  initialised_ = s.initialised;
}

}  // namespace halx::iop
