// The GS and log dump files the debugger's GS and Logs tabs write into
// "ps2_debug_dumps" in the working directory. Names never repeat within a
// run and never replace a file an earlier run left: the counter moves on
// while a name exists, and the writers create their file exclusively.
#pragma once

#include <string>
#include <vector>

#include "gs/gs_front_end.h"
#include "platform/runtime_log.h"

struct ImGuiTextFilter;

namespace debugger {

// The GS privileged registers the GS tab and dump show.
struct GSPrivRegs {
  u64 pmode = 0, smode2 = 0, dispfb1 = 0, display1 = 0, dispfb2 = 0, display2 = 0, bgcolor = 0;
  u64 csr = 0, imr = 0, busdir = 0, siglblid = 0;
};
// Read without a lock from PS2Memory's privileged block (best-effort).
GSPrivRegs readGsPrivRegs(const u64* slots);

// "<cwd>/ps2_debug_dumps/<name>_frame_%08X_%04u.txt", the folder created.
// Each call moves `dumpCounter` on at least once. Empty with `error` set
// (the file-system error's message) when the folder cannot be made.
std::string debugDumpPath(u32& dumpCounter, const std::string& name, u32 frame, std::string& error);
std::string runtimeLogFilePath();

struct GsDumpInput {
  GSPrivRegs priv;
  GSDebugSnapshot snapshot;
  std::vector<GSHistoryEntry> history;  // oldest first
  bool currentFrameOnly = false;
  bool drawsOnly = false;
  u32 latestFrame = 0;
};

bool writeGsDebugDump(const std::string& path, const GsDumpInput& input, std::string& error);
bool writeLogDump(const std::string& path, const std::vector<platform::RuntimeLogEntry>& entries,
                  const ImGuiTextFilter& filter, std::string& error);

// What a dump button leaves for its tab: the written path (empty after a
// failure) and the failure text (empty after a success).
struct DumpResult {
  std::string lastDump;
  std::string error;
};
DumpResult dumpGsHistory(u32& dumpCounter, const GsDumpInput& input);
DumpResult dumpRuntimeLog(u32& dumpCounter, const std::vector<platform::RuntimeLogEntry>& entries,
                          const ImGuiTextFilter& filter);

// Whether a history entry passes the GS tab's two filters.
bool gsHistoryShown(const GSHistoryEntry& entry, bool currentFrameOnly, bool drawsOnly, u32 latestFrame);

}  // namespace debugger
