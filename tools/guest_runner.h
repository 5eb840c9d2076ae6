// Minimal host for our guest programs until the scheduler-driven runtime
// host exists: loads the guest ELF into RDRAM, sets up sp, gp (_gp), a0/a1
// (argc, argv) and pc, and calls translated functions through the function
// tables until the guest calls exit (crt0 passes main's result to it).
#pragma once

#include "runtime/guest_abi.h"

#include <string>
#include <vector>

#include "runtime/memory/r5900_context.h"

class PS2Runtime;

namespace velquor_guest {

// Thrown by exitProgram through the translated frames: the runner below and
// the runtime's main both end the run with its code.
using GuestProgramExit = GuestExitRequest;

// Host bodies bound to the guest's exit and FlushCache entries.
void exitProgram(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Activates the overlay whose "MWo3" header sits at a registered load base.
void flushCache(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

struct RunOptions {
  std::string elfPath;
  std::vector<std::string> args;  // guest argv (argv[0] first)
  u32 sliceCycles = 1u << 24;     // cycle budget per slice; tiny values force yields
};

// Runs the guest to its exit. Returns the exit code; a runtime error that
// escapes guest code is printed as "Error during program execution: ..."
// and gives 1.
int runGuestProgram(const RunOptions& options);

// Parses the environment (VELQUOR_GUEST_ELF, VELQUOR_GUEST_SLICE) and argv.
int guestProgramMain(int argc, char** argv);

}  // namespace velquor_guest
