// The record of a picture composed into an output slot for the OpenGL
// presenter: the two slots' exported memory and which one to show.
#pragma once

#include "gs/gs_types.h"

struct VulkanSharedFrame {
  // Opaque file descriptors of the slots' memory, -1 for none; they stay
  // the backend's (an importer duplicates them) until the slots are replaced.
  int colourFd[2] = {-1, -1};
  u64 colourSize[2] = {0, 0};
  // Each slot's ready semaphore (signalled by the copy into it) and release
  // semaphore (signalled by the presenter after reading it), owned as
  // `colourFd`; -1 where the slots hand over by a fence wait.
  int readyFd[2] = {-1, -1};
  int releaseFd[2] = {-1, -1};
  u32 slot = 0;  // the slot holding the picture
  u32 previousSlot = 0;
  bool previousAvailable = false;
  bool newImage = false;  // false: the last record again, nothing was written
  bool busy = false;      // the slots must be replaced while the presenter holds them
  bool frameReady = false;
  bool dedicated = true;  // the memory is a dedicated allocation
  u32 width = 0, height = 0;  // device pixels
  u64 generation = 0;         // of the slot pair; a new one asks for a new import
  u32 sourceBase = 0;         // the frame base the picture was read from
  bool preferredSourceUsed = false;
  // Guide mode: each slot's guide image, GS pixels, owned as `colourFd`.
  int guideFd[2] = {-1, -1};
  u64 guideSize[2] = {0, 0};
  u32 guideWidth = 0, guideHeight = 0;
  bool guidePresent = false;
  // The device's identity for the importer to match (all 0: unknown).
  u8 deviceUuid[16] = {};
  u8 driverUuid[16] = {};
};
