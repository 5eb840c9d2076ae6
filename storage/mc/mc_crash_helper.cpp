// Child of the crash test: replaces card files in a loop until it is
// killed. Usage: mc_crash_helper <card root> <file count> <first generation>
// <progress fd>; one byte is written to the progress fd after each replace.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "storage/mc/mc_crash_content.h"
#include "storage/mc/mc_test_support.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <card root> <file count> <first generation> <progress fd>\n", argv[0]);
    return 2;
  }
  storage::MemoryCardStore store;
  store.paths.mcRoot = argv[1];
  const uint32_t files = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  uint64_t generation = std::strtoull(argv[3], nullptr, 10);
  const int progress = std::atoi(argv[4]);
  std::lock_guard<std::mutex> lock(store.mutex);
  for (;; ++generation) {
    for (uint32_t i = 0; i < files; ++i) {
      const std::string path = "/SAVE/FILE" + std::to_string(i) + ".DAT";
      const std::string body = storage::testing::crashContent(i, generation);
      int32_t fd = storage::testing::cardOpen(store, 0, path,
                                              storage::mc::kOpenWrite | storage::mc::kOpenCreate |
                                                  storage::mc::kOpenTruncate);
      if (fd < 0) return 3;
      // Written in pieces so a kill can land between them.
      for (size_t at = 0; at < body.size(); at += 8192) {
        if (!storage::testing::cardWrite(store, fd, body.substr(at, 8192))) return 4;
      }
      if (storage::testing::cardClose(store, fd) != storage::mc::kOk) return 5;
      if (::write(progress, "r", 1) != 1) return 6;
    }
  }
}
