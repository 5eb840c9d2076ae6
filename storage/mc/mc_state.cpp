// Save-state block of the card state, the status copy and the write guard.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "savestate/state_bytes.h"
#include "storage/cd/cd_paths.h"
#include "storage/mc/mc_store.h"

namespace storage {

namespace {

// Records hold the two flags and the temporary path from version 2 on, and the write error from
// version 3. The saver writes this version; the loader takes 1 up to this one.
constexpr uint32_t kStateVersion = 3;
constexpr uint32_t kMaxFolderLength = 1024;
constexpr uint32_t kMaxHostPathLength = 4096;

using savestate::ByteReader;
using savestate::ByteWriter;

// One decoded file record. All records are read and checked before a file is opened; the defaults
// stand in for fields that an older block lacks.
struct SavedFile {
  int32_t fd = 0;
  int32_t port = 0;
  int32_t flags = 0;
  fs::path hostPath;
  int64_t position = 0;
  bool writesThroughTemp = false;
  bool dirty = false;
  fs::path tempPath;
  int32_t writeError = 0;  // from version 3
};

// The temporaries a card file may use: NAME.ps2tmp or NAME.<1..1023>.ps2tmp.
bool isTempOf(const fs::path& temp, const fs::path& host) {
  const std::string t = temp.lexically_normal().string();
  const std::string h = host.lexically_normal().string();
  if (t == h + ".ps2tmp") return true;
  // The 8 is the dot before the number plus the seven characters of ".ps2tmp", so at least one
  // character must be left for the number.
  if (t.size() <= h.size() + 8 || t.compare(0, h.size() + 1, h + ".") != 0 ||
      t.compare(t.size() - 7, 7, ".ps2tmp") != 0) {
    return false;
  }
  // For host "A" and temporary "A.12.ps2tmp" this takes 11 - 1 - 8 = 2 characters from index 2,
  // which is "12".
  std::string digits = t.substr(h.size() + 1, t.size() - h.size() - 8);
  // Barring a leading zero gives each number one spelling, and four digits at most keep stoi in
  // range.
  if (digits.empty() || digits.size() > 4 || digits[0] == '0') return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  int n = std::stoi(digits);
  return n >= 1 && n <= 1023;
}

}  // namespace

// Appends the block to out while holding the mutex. The order and width of the fields must match
// what mcLoadState reads.
void MemoryCardStore::mcSaveState(std::vector<uint8_t>& out) {
  ByteWriter w(out);
  w.put<uint32_t>(kStateVersion);
  std::lock_guard<std::mutex> lock(mutex);
  w.put<int32_t>(nextFd);
  w.put<int32_t>(lastCmd);
  w.flag(pending);
  w.put<int32_t>(lastResult);
  w.put<int32_t>(cvCursor);
  for (const auto& port : ports) {
    w.text(port.currentDir);
    w.flag(port.formatted);
  }
  std::vector<int32_t> fds;
  for (const auto& [fd, f] : openFiles) fds.push_back(fd);
  // openFiles has no fixed order; sorting makes equal states give equal bytes.
  std::sort(fds.begin(), fds.end());
  w.put<uint32_t>(static_cast<uint32_t>(fds.size()));
  for (int32_t fd : fds) {
    const OpenCardFile& f = openFiles.at(fd);
    w.put<int32_t>(fd);
    w.put<int32_t>(f.port);
    w.put<int32_t>(f.flags);
    w.text(f.hostPath.string());
    long position = f.file ? std::ftell(f.file.get()) : 0;
    // ftell gives -1 on failure, which is stored as 0 because the loader refuses negative
    // positions.
    w.put<int64_t>(position > 0 ? position : 0);
    w.flag(f.writesThroughTemp);
    w.flag(f.dirty);
    w.text(f.tempPath.string());
    w.put<int32_t>(f.writeError);
  }
}

// Works in three stages: decode and check the block, reopen its files into a separate map, then
// swap everything in under the mutex. pos moves only on success, and a false return leaves the
// open files, ports and counters as they were.
bool MemoryCardStore::mcLoadState(const uint8_t* data, size_t size, size_t& pos) {
  ByteReader r(data, size, pos);
  const uint32_t version = r.get<uint32_t>();
  if (!r.ok() || version < 1 || version > kStateVersion) return false;
  const int32_t savedNextFd = r.get<int32_t>();
  const int32_t savedLastCmd = r.get<int32_t>();
  const bool savedPending = r.strictFlag();
  const int32_t savedLastResult = r.get<int32_t>();
  const int32_t savedCvCursor = r.get<int32_t>();
  CardPortState savedPorts[2];
  for (int port = 0; port < 2; ++port) {
    r.text(savedPorts[port].currentDir, kMaxFolderLength);
    savedPorts[port].formatted = r.strictFlag();
    // The current folder is the base of relative guest paths: it must be a
    // plain card path with no parent or hidden element.
    const std::string& dir = savedPorts[port].currentDir;
    // Port -1 keeps the live current folder out of the check. Text that normalising would change
    // is refused, such as "/A/../B" or "/A/".
    if (r.ok() && (dir.empty() || dir.front() != '/' || normaliseCardPath(-1, dir) != dir ||
                 dir.find(':') != std::string::npos || hasHiddenCardComponent(fs::path(dir).relative_path()))) {
      return false;
    }
  }
  const uint32_t count = r.get<uint32_t>();
  // The count is checked before it sizes the vector.
  if (!r.ok() || count > kMaxOpenFiles) return false;
  std::vector<SavedFile> saved(count);
  for (auto& s : saved) {
    s.fd = r.get<int32_t>();
    s.port = r.get<int32_t>();
    s.flags = r.get<int32_t>();
    std::string hostPath, tempPath;
    r.text(hostPath, kMaxHostPathLength);
    s.hostPath = hostPath;
    s.position = r.get<int64_t>();
    // A version 1 record keeps an empty temporary path, which sends a writer to a fresh temporary
    // further down.
    if (version >= 2) {
      s.writesThroughTemp = r.strictFlag();
      s.dirty = r.strictFlag();
      r.text(tempPath, kMaxHostPathLength);
      s.tempPath = tempPath;
    }
    if (version >= 3) s.writeError = r.get<int32_t>();
    if (!r.ok() || s.writeError < 0 || s.position < 0 || s.fd < 1 || (s.port != 0 && s.port != 1)) return false;
    // Paths from a state are as untrusted as guest paths: only visible
    // entries inside the current card root may be reopened.
    s.hostPath = s.hostPath.lexically_normal();
    if (!isVisibleInsideRoot(s.port, s.hostPath)) return false;
    // The temporary will be written to and later renamed or deleted, so it must lie in the card
    // root and carry a name derived from its own card file.
    if (!s.tempPath.empty() && (!isInsideCardRoot(s.port, s.tempPath) || !isTempOf(s.tempPath, s.hostPath))) {
      return false;
    }
    s.tempPath = s.tempPath.empty() ? fs::path() : s.tempPath.lexically_normal();
    if (!s.writesThroughTemp) s.tempPath.clear();
  }
  // The descriptor is the map key, so a duplicate would silently lose a file, and two writers on
  // one temporary would overwrite each other.
  for (size_t i = 0; i < saved.size(); ++i) {
    for (size_t j = i + 1; j < saved.size(); ++j) {
      if (saved[i].fd == saved[j].fd) return false;
      if (!saved[i].tempPath.empty() && saved[i].tempPath == saved[j].tempPath) return false;
    }
  }
  const size_t consumed = r.position() - pos;

  std::vector<fs::path> currentTemps;
  std::vector<fs::path> held;  // by writers outside openFiles
  {
    // A copy of the names is enough for the choices below; the file work runs without the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [fd, f] : openFiles) {
      if (f.writesThroughTemp) currentTemps.push_back(f.tempPath);
    }
    held.assign(heldTemps_.begin(), heldTemps_.end());
  }

  // Reopen everything before touching the current state.
  std::unordered_map<int32_t, OpenCardFile> restored;
  std::vector<fs::path> createdTemps;
  auto failReopen = [&] {
    // Closes the reopened files, then removes only the temporaries this call chose itself, not
    // those named by the block.
    restored.clear();
    std::error_code ec;
    for (const auto& t : createdTemps) fs::remove(t, ec);
    return false;
  };
  // The search covers records still waiting to be reopened, so an earlier file cannot take a later
  // one's temporary.
  auto tempTaken = [&](const fs::path& candidate) {
    for (const auto& s : saved) {
      if (s.tempPath == candidate) return true;
    }
    for (const auto& [fd, f] : restored) {
      if (f.tempPath == candidate) return true;
    }
    auto in = [&](const std::vector<fs::path>& v) { return std::find(v.begin(), v.end(), candidate) != v.end(); };
    return in(currentTemps) || in(held);
  };
  for (auto& s : saved) {
    OpenCardFile f;
    f.port = s.port;
    f.flags = s.flags;
    f.hostPath = s.hostPath;
    f.dirty = s.dirty;
    f.writeError = s.writeError;
    std::error_code ec;
    const bool writing = s.writesThroughTemp || (s.flags & mc::kOpenWrite);
    const bool heldElsewhere = std::find(held.begin(), held.end(), s.tempPath) != held.end();
    if (writing && (s.tempPath.empty() || heldElsewhere)) {
      // Written in place by an older state, or its temporary is another
      // writer's now: continue through a fresh temporary so the card file is
      // still only ever replaced whole.
      fs::path candidate = s.hostPath.string() + ".ps2tmp";
      for (int n = 1; n <= 1023 && tempTaken(candidate); ++n) {
        candidate = s.hostPath.string() + "." + std::to_string(n) + ".ps2tmp";
      }
      if (tempTaken(candidate)) return failReopen();
      s.tempPath = candidate;
      createdTemps.push_back(s.tempPath);
      std::error_code removeEc;
      // A leftover under this name would otherwise be taken for the writer's own data; once it is
      // gone, the copy below starts from the card file.
      fs::remove(s.tempPath, removeEc);
      // atomicReplace discards a temporary that is not dirty, so the new file would never appear.
      if (!fs::exists(s.hostPath, ec)) f.dirty = true;  // close must create it
    }
    if (writing) {
      // A temporary that still exists is continued as it is; only a missing one is filled from the
      // card file.
      if (!fs::exists(s.tempPath, ec) && fs::exists(s.hostPath, ec)) {
        fs::copy_file(s.hostPath, s.tempPath, fs::copy_options::overwrite_existing, ec);
      }
      f.file = openCardHostFile(s.tempPath, "r+b");
      // Creates an empty temporary when there was neither a temporary nor a card file to copy.
      if (!f.file) f.file = openCardHostFile(s.tempPath, "w+b");
      f.tempPath = s.tempPath;
      f.writesThroughTemp = true;
    } else {
      f.file = openCardHostFile(s.hostPath, "rb");
    }
    bool ok = static_cast<bool>(f.file);
    if (ok && s.position >= 1 && s.position <= 0x7FFFFFFF) {
      ok = std::fseek(f.file.get(), static_cast<long>(s.position), SEEK_SET) == 0;
    }
    if (!ok) return failReopen();
    restored.emplace(s.fd, std::move(f));
  }

  // Nothing from here on returns failure, so the old state can be given up.
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [fd, f] : openFiles) {
    f.file.reset();
    if (!f.writesThroughTemp || f.tempPath.empty()) continue;
    bool reused = false;
    for (const auto& [rfd, rf] : restored) reused |= rf.writesThroughTemp && rf.tempPath == f.tempPath;
    // A temporary taken over by a restored writer must stay, or its close would have nothing to
    // rename. The others are dropped uncommitted and their card files keep the old content.
    if (!reused) {
      std::error_code ec;
      fs::remove(f.tempPath, ec);
    }
  }
  openFiles = std::move(restored);
  ports[0] = savedPorts[0];
  ports[1] = savedPorts[1];
  // Descriptors start at 1, so a saved 0 or -3 becomes 1.
  nextFd = savedNextFd < 1 ? 1 : savedNextFd;
  lastCmd = savedLastCmd;
  pending = savedPending;
  lastResult = savedLastResult;
  cvCursor = savedCvCursor;
  pos += consumed;
  return true;
}

// Returns a copy taken under the mutex, with the files sorted by descriptor because the map has no
// order.
MemoryCardStatus MemoryCardStore::getMemoryCardStatus() {
  std::lock_guard<std::mutex> lock(mutex);
  MemoryCardStatus status;
  status.nextFd = nextFd;
  status.lastCmd = lastCmd;
  status.lastResult = lastResult;
  status.cvCursor = cvCursor;
  for (int32_t port = 0; port < 2; ++port) {
    status.ports[port] = {port, ports[port].currentDir, ports[port].formatted, memoryCardRoot(port)};
  }
  for (const auto& [fd, f] : openFiles) status.openFiles.push_back({fd, f.port, f.hostPath});
  std::sort(status.openFiles.begin(), status.openFiles.end(),
            [](const auto& a, const auto& b) { return a.fd < b.fd; });
  return status;
}

bool MemoryCardStore::isMemoryCardWriteInProgress() {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [fd, f] : openFiles) {
    // A file open for writing counts even before its first write.
    if (f.writesThroughTemp || (f.flags & mc::kOpenWrite)) return true;
  }
  return false;
}

}  // namespace storage
