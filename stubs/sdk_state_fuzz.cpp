// libFuzzer target over the SDK libraries' save-state block loaders and
// the guest file table's "VFS0" loader: malformed input must be refused
// without touching anything outside a scratch root.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "runtime/boot/io_paths.h"
#include "storage/mc/mc_store.h"
#include "stubs/fileio.h"
#include "stubs/guest_file_table.h"
#include "stubs/libc.h"
#include "stubs/libdma.h"
#include "stubs/libgraph.h"

namespace {

const ps2_stubs::GuestPathRoots& scratchRoots() {
  // The initializer runs once per process, so the directory, the exit handler and the path
  // settings are set up on the first input only.
  static const ps2_stubs::GuestPathRoots roots = [] {
    const auto base = std::filesystem::temp_directory_path() / ("velquor_sdk_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(base);
    // std::atexit takes a plain function pointer, so its lambda cannot capture and reaches the
    // path through a static. Constructing that static before registering the handler means it is
    // destroyed only after the handler has run.
    static std::filesystem::path cleanup;
    cleanup = base;
    std::atexit([] { std::filesystem::remove_all(cleanup); });
    IoPathSettings s;
    s.elfDirectory = s.hostRoot = s.cdRoot = s.mc0Root = base.string();
    setIoPathSettings(s);
    return ps2_stubs::GuestPathRoots{base, base, base};
  }();
  return roots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ps2_stubs::GuestPathRoots& roots = scratchRoots();
  static ps2_stubs::Rom0Store rom0;
  static ps2_stubs::GuestFileTable table;
  static storage::MemoryCardStore cards;
  u64 cursor = 0;
  ps2_stubs::loadFioState(data, size, cursor);
  // Rewinding gives each loader the same input from its first byte, however far the previous one
  // read.
  cursor = 0;
  ps2_stubs::loadDmaState(data, size, cursor);
  cursor = 0;
  ps2_stubs::loadLibgraphState(data, size, cursor);
  cursor = 0;
  ps2_stubs::loadLibcState(data, size, cursor);
  cursor = 0;
  table.loadState(data, size, cursor, roots, rom0, cards);
  // The loaders' results are ignored because refusing an input is an expected outcome.
  return 0;
}
