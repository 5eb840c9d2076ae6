// Crash report for fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE): prints
// the "[CRASH]" lines with up to 24 stack frames, then lets the signal end
// the process as it would have without the handler.
#pragma once

namespace platform {

// `tag` names the title in the first line; it must outlive the process.
void installCrashFilter(const char* tag);

}  // namespace platform
