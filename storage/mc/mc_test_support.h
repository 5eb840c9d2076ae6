// Drives the card store the way the card operations do: open through a
// temporary, write (marking the file dirty), close with commit.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "storage/mc/mc_store.h"
#include "storage/test_support.h"

namespace storage::testing {

// Opens card path `text` on `port`; returns the descriptor or a card result.
inline int32_t cardOpen(MemoryCardStore& store, int32_t port, const std::string& text, int32_t flags) {
  fs::path host;
  if (int32_t r = store.resolveGuestCardPath(port, text, nullptr, &host); r != mc::kOk) return r;
  OpenCardFile f;
  f.port = port;
  f.flags = flags;
  f.hostPath = host;
  if (flags & mc::kOpenWrite) {
    auto opened = store.openThroughTemp(host, flags);
    if (!opened) return mc::kRefused;
    f.file = std::move(opened->stream);
    f.tempPath = opened->tempPath;
    f.dirty = opened->dirty;
    f.writesThroughTemp = true;
  } else {
    f.file = openCardHostFile(host, "rb");
    if (!f.file) return mc::kNoEntry;
  }
  int32_t fd = store.nextFd++;
  store.openFiles.emplace(fd, std::move(f));
  return fd;
}

inline bool cardWrite(MemoryCardStore& store, int32_t fd, const std::string& data) {
  OpenCardFile& f = store.openFiles.at(fd);
  f.dirty = true;
  return std::fwrite(data.data(), 1, data.size(), f.file.get()) == data.size() && std::fflush(f.file.get()) == 0;
}

inline int32_t cardClose(MemoryCardStore& store, int32_t fd) {
  int32_t r = store.atomicReplace(store.openFiles.at(fd));
  store.openFiles.erase(fd);
  return r;
}

// Replaces the whole content of a card file, as a title's save does.
inline int32_t cardSave(MemoryCardStore& store, int32_t port, const std::string& text, const std::string& data) {
  int32_t fd = cardOpen(store, port, text, mc::kOpenWrite | mc::kOpenCreate | mc::kOpenTruncate);
  if (fd < 0) return fd;
  if (!cardWrite(store, fd, data)) {
    store.closeAllCardFiles();
    return mc::kRefused;
  }
  return cardClose(store, fd);
}

// A scratch folder with an empty port-0 card root and a store on it.
struct CardRootTest : ::testing::Test {
  ScratchDir dir;
  fs::path root = dir.path / "mc0";
  MemoryCardStore store;
  void SetUp() override {
    fs::create_directories(root);
    store.paths.mcRoot = root;
  }
};

}  // namespace storage::testing
