// The movie module: every movie stream of the run, the title's callbacks,
// the CD-stream bookkeeping and the host feed with its pre-roll. One object
// per runtime; each public operation takes the module mutex itself.
//
// Hooks never wake guest threads or run callbacks: they return what the
// caller must wake, and the caller does so after the mutex is released.
#pragma once

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mpeg/mpeg_stream.h"
#include "mpeg/pss_demuxer.h"
#include "platform/env_flags.h"

namespace mpeg {

// Receives the PCM of host-fed movie audio packets (the sound player).
class MovieAudioSink {
 public:
  virtual ~MovieAudioSink() = default;
  virtual void submitMovieAudio(const u8* bytes, size_t length) = 0;
  // A new movie begins (stream start, handle creation, reset): its audio
  // header is searched for afresh.
  virtual void resetMovieAudio() {}
};

inline constexpr size_t kPreRollCap = 0x400000;

struct MpegModuleState {
  s32 nextCallbackId = 1;
  u64 generation = 0;
  u64 bytesRead = 0;
  u64 bytesDemuxed = 0;
  bool streamEndSeen = false;
  bool streamStopped = false;
  std::vector<u8> preRoll;
  u64 preRollGeneration = 0;
  bool preRollOverflow = false;
  // The stream ended while its bytes waited in preRoll for a decoder: the
  // stream made next takes them and ends with them.
  bool endAfterPreRoll = false;
  StreamEvents pending;
  bool callbackInFlight = false;
  std::unordered_map<u32, std::vector<MpegRegisteredCallback>> callbacks;
  // Ordered so the walks over streams are the same from run to run.
  std::map<u32, MpegStreamState> streams;
};

class MpegModule {
 public:
  explicit MpegModule(MovieAudioSink& audio) : audio_(audio) {}
  MpegModule(const MpegModule&) = delete;
  MpegModule& operator=(const MpegModule&) = delete;

  // CD-stream hooks.
  void onStreamStart();
  void onStreamRead(u64 bytes, bool endReached);
  // Returns the handles whose waiters are to be woken (result 0). Streams
  // that took bytes are finalised: their decoders give their last pictures.
  std::vector<u32> onStreamEnd();
  // Movie file bytes for every active stream; the length taken, or 0 when
  // empty, before any stream start, or after the stream stopped.
  u64 feedStreamData(const u8* bytes, size_t length);

  // A fresh stream for the handle, fed with the pre-roll of its generation.
  void createStream(u32 handle);
  // Forgets the handle's stream, callbacks and pending events; the caller
  // wakes its waiters with -425.
  void deleteStream(u32 handle);

  bool isMoviePlaybackActive();
  void reset();

  // For the entries that work on the state directly.
  std::mutex& mutex() { return mutex_; }
  MpegModuleState& stateLocked() { return state_; }
  MpegStreamState& streamLocked(u32 handle);
  DemuxContext contextLocked(u32 handle) const;
  // Marks every stream with input ended and drains it; true when any was.
  bool finaliseAllStreamsLocked(std::vector<u32>& ids);
  // Type-1 host-fed payloads past their 4-byte header go to the sound player.
  void submitDemuxedAudioLocked(const StreamEvents& events, const char* stage);

 private:
  void movePayloadEventsToPendingLocked(StreamEvents& events);
  void keepPreRollLocked(const u8* bytes, size_t length);

  MovieAudioSink& audio_;
  const bool verbose_ = platform::envFlag("VELQUOR_VERBOSE_LOGS");
  int audioLinesLogged_ = 0;
  std::mutex mutex_;
  MpegModuleState state_;
};

}  // namespace mpeg
