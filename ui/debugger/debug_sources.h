// Binds the debugger's IOP/SIF sources to the runtime's IOP core and SIF
// RPC tables (what a test sets itself stays).
#pragma once

#include "ui/debugger/debug_overlay.h"
#include "ui/debugger/sif_debug_view.h"

class PS2Runtime;

namespace debugger {

// One copy of the SIF RPC tables and the event ring, taken under their lock.
SifDebugView copySifDebugView(PS2Runtime& runtime);
PathResolverView copyPathResolverView(PS2Runtime& runtime);
void bindDebugSources(PS2Runtime& runtime, DebugUiState& state);

}  // namespace debugger
