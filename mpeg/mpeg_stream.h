// Per-movie-handle stream state, the title's registered callbacks and the
// demultiplexed packets handed to its stream callbacks. The owner guards all
// of it with its one module mutex.
#pragma once

#include <memory>
#include <vector>

#include "mpeg/mpeg_video_decoder.h"
#include "platform/int_types.h"

namespace mpeg {

struct MpegRegisteredCallback {
  s32 type = 0;     // plain callback type, or stream type 0 video / 1, 2 audio
  s32 channel = 0;  // stream channel; 0 for plain callbacks
  u32 function = 0;
  u32 userData = 0;
  s32 id = 0;
  bool isStream = false;  // only stream callbacks receive stream events
};

// One demultiplexed packet for the title's stream callbacks: a guest-fed
// packet names its guest bytes (data), a host-fed one carries a copy.
struct MpegStreamCallbackEvent {
  u32 mpeg = 0;
  u32 type = 0;  // 0 video; each audio packet gives one event of type 1 and one of type 2
  u32 data = 0;  // 0 for host-fed bytes
  u32 length = 0;
  s64 pts = -1;
  s64 dts = -1;
  std::vector<MpegRegisteredCallback> callbacks;
  std::vector<u8> payload;
};

using StreamEvents = std::vector<MpegStreamCallbackEvent>;

struct MpegStreamState {
  u32 served = 0;
  s32 width = 320;
  s32 height = 240;
  s32 decodeMode = 0;
  u32 imageBuffer = 0;
  bool sawInput = false;
  bool sequenceEndSeen = false;
  bool ended = false;
  u64 generation = 0;
  bool needSequenceHeader = true;
  std::vector<u8> sequenceSearch;
  std::vector<u8> demuxBuffer;
  std::vector<u32> addressMap;  // guest address per guest-fed byte of demuxBuffer
  PictureQueue pictures;
  std::unique_ptr<MpegVideoDecoder> decoder;
  u8 frameRateCode = 0;
  u8 extensionN = 0;
  u8 extensionD = 0;
  bool hasExtension = false;
  std::vector<u8> headerWindow;  // last video bytes, searched for sequence headers
  u64 pictureFields = kDefaultPictureFields;
  // Picture pacing and audio sync.
  s64 nextDue = -1;
  s64 lastDue = -1;
  s64 basePts = -1;
  u64 baseTick = 0;
  bool syncArmed = false;
  double audioBase = 0;
  u64 sourceBase = 0;
  u64 dropped = 0;
  bool finalLogged = false;
};

// A default state of the given generation that keeps only what the title
// set on the handle (picture size, decode mode, image buffer).
MpegStreamState restartedState(const MpegStreamState& old, u64 generation);

}  // namespace mpeg
