// The game thread's host task that carries out a posted quick save or
// load, and the automated-run pieces built on save states.
#pragma once

#include <string>

#include "platform/int_types.h"

class PS2Runtime;

// Takes the pending request (PS2Runtime::requestSaveStateAction): a save
// that is blocked is retried at the next scheduler pass, at most 64 times,
// and given up at once while paused or during a movie.
void quickSaveOrLoadTask(PS2Runtime& runtime);

// FNV-1a 64 over RDRAM, the scratchpad and every guest thread's context
// in thread-id order (game thread).
u64 machineHash(PS2Runtime& runtime);

// Automated runs: restore `restorePath` before guest code runs, then save
// again to `resavePath` when it is not empty. Game thread, after the
// kernel started. False after a printed failure.
bool restoreAtBoot(PS2Runtime& runtime, const std::string& restorePath, const std::string& resavePath);
