// The pause of a save and of a load for the test title's machine, split
// into its phases: the title runs to VBlank 300 and saves; this process
// restores that file into its own runtime, then times each phase five
// times and prints the medians and each phase's share of its pause.
// Typical use: save_state_benchmark (from the build folder).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/files.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state/machine_capture.h"
#include "runtime/state/machine_chunks.h"
#include "savestate/checksums.h"
#include "savestate/lz4_block.h"
#include "testing/built_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using savestate::SaveStateFile;

// Returns the middle of five times in milliseconds, so one slow run does not move the result: 9,
// 4, 5, 4 and 6 give 5. What the phase leaves behind after its last run stays, and later phases
// use it. The index 2 depends on the run count of 5.
double medianMs(const std::function<void()>& phase) {
  std::vector<double> ms;
  for (int run = 0; run < 5; ++run) {
    const Clock::time_point start = Clock::now();
    phase();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[2];
}

// Runs the title in a child process and returns the slot file's path, or an empty string when the
// command fails or no file appears. The limit of 302 VBlanks leaves two after the save at 300. The
// process id in the name keeps parallel benchmarks apart.
std::string titleState() {
  const std::string dir = velquor_testing::buildDir() + "/bin";
  const std::string path = "/tmp/velquor-bench-" + std::to_string(::getpid()) + ".ps2state";
  const std::string cmd = "cd '" + dir + "' && VELQUOR_TURBO=1 VELQUOR_HEADLESS=1 VELQUOR_MAX_VSYNCS=302 " +
                          "VELQUOR_AUTOTEST_SAVESTATE_VSYNC=300 VELQUOR_SAVESTATE_TEST_PATH='" + path +
                          "' ./velquor-test-title ./velquor_test_title.elf > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 && platform::fileExists(path) ? path : std::string();
}

std::vector<uint8_t> payloadOf(const SaveStateFile& file) {
  // Reserved once, as the file writer does.
  size_t size = 0;
  for (const savestate::SaveStateChunk& c : file.chunks) size += savestate::kSaveStateChunkHeadSize + c.data.size();
  std::vector<uint8_t> payload;
  payload.reserve(size);
  for (const savestate::SaveStateChunk& c : file.chunks) savestate::appendChunkRecord(payload, c);
  return payload;
}

struct Row {
  // "save" or "load"; main tells them apart by the first letter.
  const char* pause;
  const char* phase;
  double ms;
};

}  // namespace

int main() {
  const std::string path = titleState();
  if (path.empty()) {
    std::fprintf(stderr, "save_state_benchmark: the test title in %s/bin did not save (is it built?)\n",
                 velquor_testing::buildDir().c_str());
    return 1;
  }
  PS2Runtime rt;
  // Memory comes first, then the subsystems, then the kernel, which is handed the RDRAM pointer
  // and the boot context.
  if (!rt.PS2Memory::initialize() || !rt.syncCoreSubsystems()) return 1;
  rt.kernel()->start(rt.rdram(), rt.bootContext());
  std::string error;
  if (!rt.restoreSaveState(path, &error)) {
    std::fprintf(stderr, "save_state_benchmark: %s\n", error.c_str());
    return 1;
  }

  SaveStateFile file;
  std::vector<uint8_t> payload, packed, bytes;
  const std::string out = path + ".again";
  // The medians are taken while this list is built, and a braced list is evaluated from left to
  // right. That order matters: gather fills file, records fills payload from it, compress fills
  // packed, and later rows read those three. A row moved ahead of its source would time empty
  // data.
  std::vector<Row> rows = {
      {"save", "gather", medianMs([&] {
         file = SaveStateFile();
         machine_state::buildCapture(rt, file, &error);
       })},
      // Record heads and copies, with each chunk's CRC-32 (the next row alone).
      {"save", "records", medianMs([&] { payload = payloadOf(file); })},
      {"save", "compress", medianMs([&] { savestate::lz4CompressBlock(payload.data(), payload.size(), packed); })},
      {"save", "crc-32", medianMs([&] {
         // volatile keeps the result in use, so the optimizer cannot drop the checksum loop.
         volatile uint32_t crc = 0;
         for (const savestate::SaveStateChunk& c : file.chunks) crc = crc ^ savestate::crc32(c.data.data(), c.data.size());
       })},
      {"save", "fnv-1a", medianMs([&] {
         volatile uint64_t hash = savestate::fnv1a64(payload.data(), payload.size());
         (void)hash;
       })},
      {"save", "file", medianMs([&] { platform::atomicWriteFile(out, packed.data(), packed.size()); })},
      {"load", "read+check", medianMs([&] {
         SaveStateFile back;
         SaveStateFile::readFile(path, back, &error);
       })},
      {"load", "decode", medianMs([&] {
         std::vector<uint8_t> decoded(payload.size());
         savestate::lz4DecompressBlock(packed.data(), packed.size(), decoded.data(), decoded.size());
       })},
      {"load", "load", medianMs([&] { machine_state::restoreFromFile(rt, file, &error); })},
  };
  double pause[2] = {0, 0};
  // The comparison gives index 1 for "load" and 0 for "save". A share is thus a part of the sum of
  // the listed rows, not of the whole pause timed next.
  for (const Row& r : rows) pause[r.pause[0] == 'l'] += r.ms;
  // The capture stands first and so runs first: it replaces the bare compressed block that the
  // file row left at out with a slot file, which the restore then reads.
  const double whole[2] = {medianMs([&] { rt.captureSaveState(out, &error); }),
                           medianMs([&] { rt.restoreSaveState(out, &error); })};
  std::printf("payload %zu bytes, stored %zu (%.3f)\n", payload.size(), packed.size(),
              double(packed.size()) / double(payload.size()));
  std::printf("%-5s %-11s %10s %8s\n", "pause", "phase", "median ms", "share");
  for (const Row& r : rows)
    std::printf("%-5s %-11s %10.2f %8.3f\n", r.pause, r.phase, r.ms, r.ms / pause[r.pause[0] == 'l']);
  // Milliseconds divided by 500 give the part of half a second: 50 ms prints as 0.100.
  std::printf("whole save %.2f ms (%.3f of 0.5 s), whole load %.2f ms (%.3f of 0.5 s)\n", whole[0],
              whole[0] / 500.0, whole[1], whole[1] / 500.0);
  ::unlink(path.c_str());
  ::unlink(out.c_str());
  return 0;
}
