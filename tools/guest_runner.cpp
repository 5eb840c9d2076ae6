/*
 * Loads a guest ELF into the runtime's memory, prepares the argument block and boot registers,
 * then calls the translated function at ctx.pc again and again. The guest leaves that loop by
 * throwing GuestProgramExit through its own frames. While the loop runs, RunnerKernel is the
 * runtime's scheduler and refills the cycle budget at each slice end. Settings come from the
 * environment and argv, gathered into RunOptions before the run.
 */
#include "tools/guest_runner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/env_flags.h"
#include "platform/paths.h"
#include "runtime/boot/elf_loader.h"
#include "runtime/vu1_binding.h"
#include "runtime/dispatch/ee_kernel_port.h"
#include "runtime/ps2_runtime.h"
#include "tools/ee_translate/elf_image.h"

namespace velquor_guest {
namespace {

constexpr u32 kArgArea = 0x01FFC000;  // argv strings and pointers
// Sits 0x100 below kArgArea: the stack grows down, away from the argument strings.
constexpr u32 kStackTop = 0x01FFBF00;

// Stands in for the EE kernel: each slice end hands the host back to the
// runner's loop, which re-enters the guest at ctx.pc through the tables.
class RunnerKernel : public EeKernelPort {
 public:
  RunnerKernel(PS2Runtime& rt, u32 slice) : rt_(rt), slice_(slice) {}
  // Adds the cycles passed in and those already charged to the budget, then zeroes the charged
  // count so the next slice cannot count them twice.
  bool accountCycles(u32 cycles) override {
    total_ += u64{cycles} + rt_.budget().chargedCycles;
    rt_.budget().chargedCycles = 0;
    rt_.budget().cycleBudget = slice_;
    ++yields_;
    return true;
  }
  bool syscallTable(s32, u8*, R5900Context*, PS2Runtime*) override { return false; }
  void reportUnimplementedSyscall(u8*, R5900Context* ctx, PS2Runtime*, u32 code) override {
    std::fprintf(stderr, "[guest] unimplemented syscall %u (v1=%d)\n", code, static_cast<s32>(ctx->gpr[GPR_V1].w[0]));
    // The guest goes on with 0 as the call's result instead of a stale v0.
    ctx->gpr[GPR_V0].d[0] = 0;
  }
  void raiseDmacInterrupt(u8*, PS2Runtime*, u32) override {}
  u64 yields() const { return yields_; }

 private:
  PS2Runtime& rt_;
  u32 slice_;
  u64 total_ = 0;
  u64 yields_ = 0;
};

bool writeGuest(u8* rdram, u32 at, const void* data, size_t len) {
  // The sum is taken in 64 bits, so an address near 0xFFFFFFFF cannot wrap round to a small one
  // and pass. A refused write leaves memory untouched.
  if (u64{at} + len > PS2_RAM_SIZE) return false;
  std::memcpy(rdram + at, data, len);
  return true;
}

}  // namespace

void exitProgram(u8*, R5900Context* ctx, PS2Runtime*) { throw GuestProgramExit{static_cast<int>(ctx->gpr[GPR_A0].w[0])}; }

void flushCache(u8* rdram, R5900Context*, PS2Runtime* runtime) { runtime->activateOverlayFromMemory(rdram); }

int runGuestProgram(const RunOptions& options) {
  std::ifstream in(options.elfPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "[guest] cannot open %s\n", options.elfPath.c_str());
    return 1;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static PS2Runtime runtime;  // large; lives for the process
  if (!runtime.initialize()) {
    std::fprintf(stderr, "[guest] cannot allocate guest memory\n");
    return 1;
  }
  bindVu1Callbacks(runtime);  // VU0 behind VCALLMS, both VIFs, VU1 kicks
  u8* rdram = runtime.rdram();
  ElfMemorySource source(file.data(), file.size());
  ElfLoadResult load = loadElfSegments(runtime, source, options.elfPath);
  if (!load.ok) {
    std::fprintf(stderr, "%s\n", load.error.c_str());
    return 1;
  }

  R5900Context& ctx = runtime.bootContext();
  // Must precede the register writes below, which a later reset would wipe out.
  ctx.reset();
  // argv: strings, then the pointer array (n32 pointers are 32 bits).
  std::vector<u32> pointers;
  u32 at = kArgArea;
  for (const auto& a : options.args) {
    // The extra byte copies the terminating NUL. A string that does not fit ends the list, and
    // argc then counts just the strings already placed.
    if (!writeGuest(rdram, at, a.c_str(), a.size() + 1)) break;
    pointers.push_back(at);
    at += static_cast<u32>(a.size()) + 1;
  }
  pointers.push_back(0);
  // Aligns the pointer array to a word: "guest" takes 6 bytes, so 0x01FFC006 becomes 0x01FFC008.
  at = (at + 3) & ~3u;
  writeGuest(rdram, at, pointers.data(), pointers.size() * 4);
  // The closing null pointer is not counted in argc.
  ctx.gpr[GPR_A0].sd[0] = static_cast<s32>(pointers.size() - 1);
  ctx.gpr[GPR_A1].sd[0] = static_cast<s32>(at);
  ctx.gpr[GPR_SP].sd[0] = static_cast<s32>(kStackTop);
  // gp from the image's _gp when it has one (our crt0 sets it again).
  try {
    // An image without the symbol, or one whose parsing throws a std::exception, leaves gp as the
    // reset left it.
    if (auto gp = ee_translate::ElfImage::parse(file).symbolAddress("_gp"))
      ctx.gpr[GPR_GP].sd[0] = static_cast<s32>(*gp);
  } catch (const std::exception&) {
  }
  ctx.pc = load.entry;

  RunnerKernel kernel(runtime, options.sliceCycles);
  runtime.setScheduler(&kernel);
  runtime.budget().cycleBudget = options.sliceCycles;
  int code = 1;
  try {
    for (;;) {
      // Looked up afresh on each pass because guest code moves ctx.pc. An address without a
      // function ends the run with code still 1.
      if (!runtime.hasGuestFunction(ctx.pc)) {
        std::fprintf(stderr, "[guest] no translated function at 0x%x (ra=0x%x)\n", ctx.pc, ctx.gpr[GPR_RA].w[0]);
        break;
      }
      runtime.lookupFunction(ctx.pc)(rdram, &ctx, &runtime);
    }
  } catch (const GuestProgramExit& e) {
    code = e.code;
  } catch (const std::exception& e) {
    // Puts the guest's pending output ahead of the error message.
    std::fflush(stdout);
    std::fprintf(stderr, "Error during program execution: %s\n", e.what());
    code = 1;
  }
  std::fflush(stdout);
  // The runtime is static and outlives the local kernel, so it must not keep this pointer after
  // the return.
  runtime.setScheduler(nullptr);
  if (platform::envPresent("VELQUOR_GUEST_STATS"))
    std::fprintf(stderr, "[guest] slices=%llu\n", static_cast<unsigned long long>(kernel.yields()));
  return code;
}

int guestProgramMain(int argc, char** argv) {
  RunOptions o;
  const std::string elf = platform::envText("VELQUOR_GUEST_ELF");
  // The suffix is appended, not substituted: "demo.exe" looks for "demo.exe.elf".
  o.elfPath = elf.empty() ? platform::executablePath() + ".elf" : elf;
  // Base 0 accepts decimal, octal and hex, so "0x1000" gives 4096. Unset or empty text keeps the
  // default.
  if (const std::string slice = platform::envText("VELQUOR_GUEST_SLICE"); !slice.empty())
    o.sliceCycles = static_cast<u32>(std::strtoul(slice.c_str(), nullptr, 0));
  o.args.push_back(argc > 0 ? argv[0] : "guest");
  for (int k = 1; k < argc; ++k) o.args.push_back(argv[k]);
  return runGuestProgram(o);
}

}  // namespace velquor_guest
