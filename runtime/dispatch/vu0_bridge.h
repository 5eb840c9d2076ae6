// The VU0 microprogram bridge of VCALLMS (PS2Runtime::vu0CallMicroProgram).
#pragma once

#include <atomic>

#include "runtime/dispatch/vu0_port.h"

// Copies the context's VU0 block into the unit's registers, clearing its
// stop flags and run-state words; VF0 = (0, 0, 0, 1) and VI0 = 0.
void copyContextToVu0State(const R5900Context* ctx, Vu0RegisterState& vu);
