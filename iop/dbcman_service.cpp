// DBCMAN (controller manager) and libsd answered on the host: a fixed version
// for the version check, logged no-ops otherwise; libsd calls go to the host
// sound driver.
#include <cstdio>
#include <mutex>

#include "iop/iop_service.h"

namespace halx::iop::detail {

// Writes as many whole words as both the receive size and limit allow: with a limit of 4, a size
// of 10 gives 2 words and a size of 64 gives 4. False means that nothing fitted or the host
// refused the write.
bool writeReplyWords(IopHost& host, const SifRpcRequest& request, const uint32_t* words, uint32_t limit) {
  const uint32_t n = std::min(request.rsize / 4, limit);
  if (request.recv == 0 || n == 0) return false;
  // The sum is done in 64 bits so that it cannot wrap. Four words at 0xFFFFFFF0 end exactly on the
  // last 32-bit address and pass; at 0xFFFFFFF4 they are refused.
  if (uint64_t(request.recv) + 4ull * n - 1 > 0xFFFFFFFFull) return false;
  return host.writeEeMemory(request.recv, words, 4ull * n);
}

namespace {

constexpr uint32_t kDbcmanSid = 0x80001300;
constexpr uint32_t kDbcmanVersionCheck = 0x80001363;
constexpr uint32_t kDbcmanVersion = 0x310;
constexpr uint32_t kStubLogCap = 32;
constexpr uint32_t kLibSdSid = 0x80000701;

// The mutex guards the three counters only; calls into the host are made after it is released.
class DbcmanService final : public IopService {
 public:
  explicit DbcmanService(IopHost& host) : host_(&host) {}
  std::string_view name() const override { return "dbcman"; }
  std::span<const uint32_t> sids() const override { return kSids; }
  std::span<const std::string_view> aliases() const override { return kAliases; }
  // Clearing the counters also renews the logging: the version line appears once more and the stub
  // lines get a new allowance of 32.
  void reset() override {
    std::lock_guard lock(mutex_);
    unknownRpcLogs_ = 0;
    versionQueries_ = 0;
    failedVersionReplies_ = 0;
  }
  SifRpcReply handleRpc(const SifRpcRequest& request) override {
    if (request.sid != kDbcmanSid) return {};
    const SifRpcReply reply = handledAtReceive(request);
    // With no receive buffer there is nothing to answer, so such a request is neither counted nor
    // logged.
    if (request.recv == 0 || request.rsize == 0) return reply;
    if (request.rpcNumber == kDbcmanVersionCheck)
      answerVersion(request);
    else
      logStub(request);
    return reply;
  }
  void dumpStats(std::vector<IopServiceStat>& out) override {
    std::lock_guard lock(mutex_);
    out.push_back({"reported_version", kDbcmanVersion, true});
    out.push_back({"version_queries", versionQueries_, false});
    out.push_back({"failed_version_replies", failedVersionReplies_, false});
    out.push_back({"unknown_rpc_logs", unknownRpcLogs_, false});
  }

 private:
  static constexpr uint32_t kSids[] = {kDbcmanSid};
  static constexpr std::string_view kAliases[] = {"dbcman", "dbcm", "dbcmserv"};

  // The version fills all four words, so a caller with a smaller buffer still finds it in each
  // word it receives.
  void answerVersion(const SifRpcRequest& request) {
    const uint32_t words[4] = {kDbcmanVersion, kDbcmanVersion, kDbcmanVersion, kDbcmanVersion};
    const bool written = writeReplyWords(*host_, request, words, 4);
    uint64_t before;
    {
      std::lock_guard lock(mutex_);
      // The old count is taken under the lock, so just one of several concurrent callers sees 0
      // and logs. A query counts even when its reply could not be written.
      before = versionQueries_++;
      if (!written) ++failedVersionReplies_;
    }
    // The text repeats kDbcmanVersion as a literal and has to change with it.
    if (before == 0) host_->log(kIopLogInfo, "[DBCMAN:HLE] check-version reply=0x310");
  }
  void logStub(const SifRpcRequest& request) {
    {
      std::lock_guard lock(mutex_);
      // Test and increment share one locked section, so concurrent calls cannot exceed the cap.
      if (unknownRpcLogs_ >= kStubLogCap) return;
      ++unknownRpcLogs_;
    }
    char line[192];
    std::snprintf(line, sizeof line, "[DBCMAN:stub] sid=0x%x rpc=0x%x send=0x%x sendSize=0x%x recv=0x%x recvSize=0x%x",
                  request.sid, request.rpcNumber, request.send, request.ssize, request.recv, request.rsize);
    host_->log(kIopLogInfo, line);
  }

  // Not owned: the host passed to the constructor has to outlive the service.
  IopHost* host_;
  std::mutex mutex_;
  uint32_t unknownRpcLogs_ = 0;
  uint64_t versionQueries_ = 0;
  uint64_t failedVersionReplies_ = 0;
};

// Keeps no state of its own, which is why reset() and dumpStats() are empty.
class LibSdService final : public IopService {
 public:
  explicit LibSdService(IopHost& host) : host_(&host) {}
  std::string_view name() const override { return "libsd"; }
  std::span<const uint32_t> sids() const override { return kSids; }
  std::span<const std::string_view> aliases() const override { return kAliases; }
  void reset() override {}
  SifRpcReply handleRpc(const SifRpcRequest& request) override {
    if (request.sid != kLibSdSid) return {};
    // Passes on the send and receive ranges as address and size pairs; the reply below does not
    // depend on what the host does with them.
    host_->notifyRpc(kLibSdSid, request.rpcNumber, {request.send, request.ssize}, {request.recv, request.rsize});
    return handledAtReceive(request);
  }
  void dumpStats(std::vector<IopServiceStat>&) override {}

 private:
  static constexpr uint32_t kSids[] = {kLibSdSid};
  static constexpr std::string_view kAliases[] = {"libsd"};
  IopHost* host_;
};

}  // namespace

std::unique_ptr<IopService> makeDbcmanService(IopHost& host) { return std::make_unique<DbcmanService>(host); }
std::unique_ptr<IopService> makeLibSdService(IopHost& host) { return std::make_unique<LibSdService>(host); }

}  // namespace halx::iop::detail
