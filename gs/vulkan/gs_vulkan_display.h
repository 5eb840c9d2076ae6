// The display read of the Vulkan backend: which circuits a read shows, and
// the memo that answers an unchanged display without GPU work.
#pragma once

#include "gs/cpu/gs_display_circuits.h"

enum class DisplayReadPath : u8 {
  None,    // no circuit in use
  First,   // circuit 1 alone, the preferred source may replace it
  Second,  // circuit 2 alone; with both in use it is never replaced
  Merge,   // circuit 1 blended over circuit 2 or BGCOLOR
};

// Both in use: MMOD with ALP 255, or one picture read twice (SLBG clear,
// same FBP and size, same DBX, DBY at most one apart: the two fields of an
// interlaced frame), show circuit 1; MMOD with ALP 0 and SLBG clear shows
// circuit 2.
DisplayReadPath chooseDisplayRead(const GSDisplayCircuit& c1, const GSDisplayCircuit& c2, u64 pmode);

// Everything a display read depends on; equal keys give equal pictures.
struct DisplayReadKey {
  u64 writeSequence = 0, localWrites = 0;
  u32 scaleX = 0, scaleY = 0, samples = 0;
  u64 pmode = 0, dispfb1 = 0, display1 = 0, dispfb2 = 0, display2 = 0, bgcolor = 0;
  u32 frame1[3] = {}, frame2[3] = {};
  u32 preferred[5] = {};
  bool operator==(const DisplayReadKey&) const = default;
};

struct DisplayReadCache {
  bool valid = false;
  DisplayReadKey key;
  GSDisplayImage image;
};
