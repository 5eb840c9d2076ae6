// A program built like a guest program: the shared main plus one
// hand-registered module whose entry behaves as VELQUOR_TEST_GUEST_MODE
// says. The end-to-end tests run it as a child process.
//   spin (default)  polls the scheduler forever
//   pad             spins and prints every change of the pad override
//   throw           throws a runtime error from guest code
//   exit            ends the program with exit code 3
//   startup         prints when the first guest instruction ran, then exits 0
//   segv            reads address 0
//   threads         spins and, at VBlank 10, lists the process's thread names
//   terminate       lets an exception escape a host thread of its own
//   movie           feeds the movie file VELQUOR_TEST_MOVIE as the disc feed would and takes
//                   its pictures until the movie ends, then exits 0
#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_main.h"
#include "kernel/ee_scheduler.h"
#include "platform/threads.h"
#include "runtime/dispatch/guest_function_table.h"
#include "input/pad_override.h"
#include "runtime/ps2_runtime.h"
#include "platform/files.h"
#include "stubs/libmpeg.h"
#include "stubs/rom0.h"

namespace {

constexpr u32 kTextStart = 0x100000;
constexpr u32 kTextEnd = 0x100100;
GuestFunction moduleTable[(kTextEnd - kTextStart) / 4];
long long mainEntryNs = 0;

std::string mode() {
  const char* m = std::getenv("VELQUOR_TEST_GUEST_MODE");
  return m && *m ? m : "spin";
}

std::string threadNames() {
  std::string names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      char comm[64] = {};
      if (FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
        if (std::fgets(comm, sizeof comm, f)) names += std::string(comm, std::strcspn(comm, "\n")) + ",";
        std::fclose(f);
      }
    }
    closedir(dir);
  }
  return names;
}

long long monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

// One picture request per entry; a request that must wait blocks the guest
// thread, and the entry runs again from the start after it.
void movieStep(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  constexpr u32 kHandle = 0x200000, kWork = 0x201000, kImage = 0x300000;
  static bool started = false;
  static int requests = 0;
  ctx->gpr[GPR_A0].d[0] = kHandle;
  if (!started) {
    started = true;
    const char* path = std::getenv("VELQUOR_TEST_MOVIE");
    const auto bytes = platform::readFile(path ? path : "");
    if (!bytes) throw std::runtime_error("no movie file");
    ps2_stubs::mpegOnStreamStart(runtime);
    ctx->gpr[GPR_A1].d[0] = kWork;
    ctx->gpr[GPR_A2].d[0] = 0x1000;
    ps2_stubs::sceMpegCreate(rdram, ctx, runtime);
    ps2_stubs::mpegFeedStreamData(bytes->data(), bytes->size(), runtime);
    ps2_stubs::mpegOnStreamEnd(runtime);
  }
  ps2_stubs::sceMpegIsEnd(rdram, ctx, runtime);
  if (ctx->gpr[GPR_V0].w[0] == 1) {
    std::fprintf(stderr, "[test-guest] movie ended after %d requests\n", requests);
    throw GuestExitRequest{0};
  }
  ++requests;
  ctx->pc = kTextStart;
  ctx->gpr[GPR_A0].d[0] = kHandle;
  ctx->gpr[GPR_A1].d[0] = kImage;
  ctx->gpr[GPR_A2].d[0] = 0;
  ps2_stubs::sceMpegGetPicture(rdram, ctx, runtime);
}

void guestEntry(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  static bool first = true;
  static const std::string m = mode();
  if (first) {
    first = false;
    const long long now = monotonicNs();
    std::fprintf(stderr, "[test-guest] first-instruction-ns=%lld since-main-ns=%lld thread=%s\n", now,
                 now - mainEntryNs, platform::currentThreadName().c_str());
    if (m == "startup") throw GuestExitRequest{0};
    if (m == "exit") throw GuestExitRequest{3};
    if (m == "throw") throw std::runtime_error("guest fault at 0x100000");
    if (m == "terminate") {
      std::thread([] { throw std::runtime_error("lost on a helper thread"); }).join();
    }
    if (m == "segv") {
      volatile int* null = nullptr;
      std::fprintf(stderr, "%d\n", *null);
    }
  }
  if (m == "movie") return movieStep(rdram, ctx, runtime);
  static PadOverrideState last;
  static bool listed = false;
  for (;;) {
    if (m == "threads" && !listed && runtime->kernel()->vblankCount() >= 10) {
      listed = true;
      std::fprintf(stderr, "[test-guest] threads=%s\n", threadNames().c_str());
    }
    if (m == "pad") {
      const PadOverrideState now = padOverrideState();
      if (now.buttons != last.buttons || now.leftX != last.leftX) {
        std::fprintf(stderr, "[test-guest] vblank=%llu pad=0x%04x lx=%u\n",
                     static_cast<unsigned long long>(runtime->kernel()->vblankCount()), now.buttons, now.leftX);
        last = now;
      }
    }
    if (runtime->pollScheduler(2000)) {
      ctx->pc = kTextStart;
      return;
    }
  }
}

const bool registered = [] {
  moduleTable[0] = guestEntry;
  registerMainModule({kTextStart, kTextEnd, (kTextEnd - kTextStart) / 4, moduleTable});
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  mainEntryNs = monotonicNs();
  // Turn the first read circuit on over a 640x448 PSMCT32 buffer at 0 once
  // the boot file is loaded, as a title's display set-up would, so the host
  // side has a (black) frame from its first pass on.
  ps2_stubs::registerElfLoadedHook({std::nullopt, 0, 0, [](PS2Runtime* runtime) {
                                      u64* gs = runtime->gsPrivilegedRegisters();
                                      gs[0] = 0x1;                                  // PMODE: circuit 1
                                      gs[7] = u64{10} << 9;                         // DISPFB1: FBW 10
                                      gs[8] = (u64{447} << 44) | (u64{2559} << 32);  // DISPLAY1: 640x448
                                    }});
  return app::velquorMain(argc, argv);
}
