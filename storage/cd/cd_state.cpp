/*
 * Copies the disc module's state out for the debugger and converts it to and from the save-state
 * block. Writing and reading run through the same field lists, so the two directions cannot drift
 * apart in order or width. Loading parses the whole block into locals first, then takes the lock
 * and lets restoreRegisteredFiles judge the registry, and only after that assigns the remaining
 * fields.
 */
#include "storage/cd/cd_state.h"

#include <algorithm>
#include <map>
#include <string>

#include "savestate/state_bytes.h"

namespace storage {

namespace {

using savestate::ByteReader;
using savestate::ByteWriter;

struct CdScalars {
  bool initialized = false;
  int32_t lastError = 0;
  uint32_t mode = 0, streamingLbn = 0, endLbn = 0, nextPseudoLbn = 0;

  // One list serves both ByteWriter and ByteReader, so its order is the file format: a flag byte
  // and five 32-bit words, 21 bytes. Changing it breaks existing blocks unless the version changes
  // too.
  template <class Io, class Self>
  static void fields(Io& io, Self& s) {
    io.strictFlag(s.initialized);
    io.field(s.lastError);
    io.field(s.mode);
    io.field(s.streamingLbn);
    io.field(s.endLbn);
    io.field(s.nextPseudoLbn);
  }
};

}  // namespace

CdDebugSnapshot cdDebugSnapshot(const CdModuleState& cd) {
  // Held for the whole copy, so the registry cannot rehash during the loop below and the scalars
  // match the files.
  std::lock_guard lock(cd.guard);
  CdDebugSnapshot s;
  s.initialized = cd.initialized;
  s.lastError = cd.lastError;
  s.mode = cd.mode;
  s.streamingLbn = cd.streamingLbn;
  s.endLbn = cd.endLbn;
  s.nextPseudoLbn = cd.nextPseudoLbn;
  s.imageSize = cd.imageSize;
  s.imageValid = cd.imageValid;
  s.resolvedRoot = cd.cdRootFolder();
  s.imagePath = cd.paths.cdImage;
  s.imageSizePath = cd.imageSizePath;
  s.leafIndexRoot = cd.looseFiles.root;
  s.leafIndexBuilt = cd.looseFiles.leafIndexBuilt;
  s.leafIndex = cd.looseFiles.leafIndex.size();
  s.looseIndex = cd.looseFiles.looseIndex.size();
  for (const auto& [key, file] : cd.registeredFiles) s.registeredFiles.push_back({key, file});
  std::sort(s.registeredFiles.begin(), s.registeredFiles.end(),
            [](const auto& a, const auto& b) { return a.file.lbn < b.file.lbn; });
  return s;
}

void cdSaveState(const CdModuleState& cd, std::vector<uint8_t>& out) {
  ByteWriter w(out);
  w.put<uint32_t>(kCdStateVersion);
  CdScalars scalars{cd.initialized, cd.lastError, cd.mode, cd.streamingLbn, cd.endLbn, cd.nextPseudoLbn};
  CdScalars::fields(w, scalars);
  // The registry is a hash map with no fixed order; sorting by key makes equal states give equal
  // bytes.
  const std::map<std::string, RegisteredCdFile> ordered(cd.registeredFiles.begin(), cd.registeredFiles.end());
  w.put<uint32_t>(static_cast<uint32_t>(ordered.size()));
  for (const auto& [key, file] : ordered) {
    w.text(key);
    w.text(file.hostPath.string());
    w.put<uint32_t>(file.size);
    w.put<uint32_t>(file.lbn);
    w.put<uint32_t>(file.sectors);
  }
  CdStreamState::fields(w, cd.stream);
}

bool cdLoadState(CdModuleState& cd, const uint8_t* data, size_t size, size_t& pos) {
  ByteReader r(data, size, pos);
  if (r.get<uint32_t>() != kCdStateVersion) return false;
  CdScalars scalars;
  CdScalars::fields(r, scalars);
  const uint32_t count = r.get<uint32_t>();
  // The count is checked before the loop, so a damaged value cannot demand an excessive number of
  // records.
  if (!r.ok() || count > kMaxCdStateFiles) return false;
  std::unordered_map<std::string, RegisteredCdFile> files;
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    std::string key, host;
    RegisteredCdFile file;
    r.text(key, kMaxCdStateString);
    r.text(host, kMaxCdStateString);
    r.field(file.size);
    r.field(file.lbn);
    r.field(file.sectors);
    file.hostPath = host;
    files.emplace(std::move(key), std::move(file));  // the first of equal keys stays
  }
  CdStreamState stream;
  CdStreamState::fields(r, stream);
  std::lock_guard lock(cd.guard);  // the registry and the scalars change together
  // This is the last step that can refuse. It also sets the next pseudo LBN, which is why that
  // scalar is not assigned below.
  if (!r.ok() || !cd.restoreRegisteredFiles(std::move(files), scalars.nextPseudoLbn)) return false;
  cd.initialized = scalars.initialized;
  cd.lastError = scalars.lastError;
  cd.mode = scalars.mode;
  cd.streamingLbn = scalars.streamingLbn;
  cd.endLbn = scalars.endLbn;
  cd.stream = stream;
  // The log count and movie refill are not part of the block, so they restart instead of carrying
  // over from the state just replaced.
  cd.streamReadLogs = 0;
  cd.movieRefill = {};
  pos = r.position();
  return true;
}

}  // namespace storage
