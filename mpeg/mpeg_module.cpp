/*
 * Keeps all movie streams behind one mutex and routes host-fed file bytes through the demuxer into
 * them. onStreamStart opens a new generation, and feedStreamData demuxes into the streams of that
 * generation, sends audio to the sink and parks events in pending. Bytes that find no such stream
 * wait in the pre-roll until createStream takes them. The Locked methods rely on the caller
 * holding the mutex, which is not recursive.
 */
#include "mpeg/mpeg_module.h"

#include <algorithm>
#include <cstdio>


namespace mpeg {

MpegStreamState& MpegModule::streamLocked(u32 handle) {
  auto [it, made] = state_.streams.try_emplace(handle);
  // An existing stream keeps its generation; a new one needs the current one, or feedStreamData
  // would skip it.
  if (made) it->second.generation = state_.generation;
  return it->second;
}

DemuxContext MpegModule::contextLocked(u32 handle) const {
  const auto it = state_.callbacks.find(handle);
  // The callback list goes in by address, so the context is good only while the lock is held and
  // the map entry exists.
  return {handle, state_.generation, it == state_.callbacks.end() ? nullptr : &it->second};
}

void MpegModule::onStreamStart() {
  std::lock_guard lock(mutex_);
  MpegModuleState& m = state_;
  ++m.generation;
  m.bytesRead = m.bytesDemuxed = 0;
  m.streamEndSeen = m.streamStopped = false;
  m.preRoll.clear();
  m.pending.clear();
  m.callbackInFlight = false;
  m.preRollOverflow = false;
  m.endAfterPreRoll = false;
  // Handles survive a restart, but must carry the new generation to receive its bytes.
  for (auto& [handle, stream] : m.streams) stream = restartedState(stream, m.generation);
  audio_.resetMovieAudio();
}

void MpegModule::onStreamRead(u64 bytes, bool endReached) {
  std::lock_guard lock(mutex_);
  state_.bytesRead += bytes;
  if (endReached) state_.streamEndSeen = true;
}

std::vector<u32> MpegModule::onStreamEnd() {
  std::lock_guard lock(mutex_);
  state_.streamStopped = true;
  // A complete pre-roll of this generation outlives the end, so that a stream made later can still
  // take it; anything else is dropped.
  const bool waiting = !state_.preRollOverflow && !state_.preRoll.empty() &&
                       state_.preRollGeneration == state_.generation;
  state_.endAfterPreRoll = waiting;
  if (!waiting) {
    state_.preRoll.clear();
    state_.preRollOverflow = false;
  }
  std::vector<u32> ids;
  finaliseAllStreamsLocked(ids);
  return ids;
}

bool MpegModule::finaliseAllStreamsLocked(std::vector<u32>& ids) {
  state_.streamEndSeen = false;
  state_.streamStopped = true;
  bool any = false;
  for (auto& [handle, stream] : state_.streams) {
    // Each handle is reported, even one that is skipped below, because its waiters must wake too.
    ids.push_back(handle);
    if (!stream.sawInput || stream.ended) continue;
    StreamEvents discarded;
    demuxPssBuffer(contextLocked(handle), stream, discarded, true);
    endStream(stream, state_.generation);
    any = true;
  }
  return any;
}

u64 MpegModule::feedStreamData(const u8* bytes, size_t length) {
  if (!bytes || length == 0) return 0;
  std::lock_guard lock(mutex_);
  if (state_.generation == 0 || state_.streamStopped) return 0;
  StreamEvents events;
  bool taken = false;
  for (auto& [handle, stream] : state_.streams) {
    if (stream.generation != state_.generation) continue;
    taken = true;
    stream.sawInput = true;
    // An ended stream still counts as a taker, so its bytes do not go to the pre-roll either.
    if (stream.ended) continue;
    stream.demuxBuffer.insert(stream.demuxBuffer.end(), bytes, bytes + length);
    demuxPssBuffer(contextLocked(handle), stream, events, false);
  }
  submitDemuxedAudioLocked(events, "live-refill");
  movePayloadEventsToPendingLocked(events);
  if (!taken) keepPreRollLocked(bytes, length);
  return length;
}

void MpegModule::keepPreRollLocked(const u8* bytes, size_t length) {
  if (state_.preRollOverflow) return;
  if (state_.preRollGeneration != state_.generation) {
    state_.preRoll.clear();
    state_.preRollGeneration = state_.generation;
  }
  // Past the cap the whole pre-roll goes, and the flag refuses more until it is cleared, so no
  // stream starts from bytes with a gap.
  if (state_.preRoll.size() + length <= kPreRollCap) {
    state_.preRoll.insert(state_.preRoll.end(), bytes, bytes + length);
  } else {
    state_.preRoll.clear();
    state_.preRollOverflow = true;
  }
}

void MpegModule::movePayloadEventsToPendingLocked(StreamEvents& events) {
  for (MpegStreamCallbackEvent& e : events) {
    if (!e.payload.empty()) state_.pending.push_back(std::move(e));
  }
}

void MpegModule::submitDemuxedAudioLocked(const StreamEvents& events, const char* stage) {
  size_t packets = 0, pcmBytes = 0;
  for (const MpegStreamCallbackEvent& e : events) {
    // Only type 1 is played, because the same packet also comes as type 2 and would sound twice. A
    // 10-byte payload gives 6 bytes of PCM.
    if (e.type != 1 || e.payload.size() <= 4) continue;
    audio_.submitMovieAudio(e.payload.data() + 4, e.payload.size() - 4);
    ++packets;
    pcmBytes += e.payload.size() - 4;
  }
  if (packets && verbose_ && audioLinesLogged_ < 256) {
    ++audioLinesLogged_;
    std::fprintf(stderr, "[velquor:boot170-demux-audio] stage=%s packets=%zu pcm=%zu\n", stage, packets, pcmBytes);
  }
}

void MpegModule::createStream(u32 handle) {
  std::lock_guard lock(mutex_);
  MpegStreamState& stream = streamLocked(handle);
  // Starting from a default state also drops the picture size and mode set on the handle, unlike
  // onStreamStart.
  stream = restartedState(MpegStreamState{}, state_.generation);
  audio_.resetMovieAudio();
  if (state_.preRollOverflow || state_.preRoll.empty() || state_.preRollGeneration != stream.generation) return;
  StreamEvents events;
  appendStreamData(contextLocked(handle), stream, state_.preRoll.data(), state_.preRoll.size(), 0, events, false);
  submitDemuxedAudioLocked(events, "staged-startup");
  movePayloadEventsToPendingLocked(events);
  state_.preRoll.clear();
  // The stream ended before this decoder existed, so it is drained and ended here, once.
  if (state_.endAfterPreRoll) {
    state_.endAfterPreRoll = false;
    StreamEvents discarded;
    demuxPssBuffer(contextLocked(handle), stream, discarded, true);
    endStream(stream, state_.generation);
  }
}

void MpegModule::deleteStream(u32 handle) {
  std::lock_guard lock(mutex_);
  state_.callbacks.erase(handle);
  state_.streams.erase(handle);
  std::erase_if(state_.pending, [handle](const MpegStreamCallbackEvent& e) { return e.mpeg == handle; });
}

bool MpegModule::isMoviePlaybackActive() {
  std::lock_guard lock(mutex_);
  if (state_.callbackInFlight || !state_.pending.empty()) return true;
  for (const auto& [handle, stream] : state_.streams) {
    // A new stream that was never fed counts as active, since it has not ended.
    if (!stream.ended || !stream.pictures.empty() || !stream.demuxBuffer.empty()) return true;
  }
  return false;
}

void MpegModule::reset() {
  std::lock_guard lock(mutex_);
  // Generation 0 makes feedStreamData refuse bytes until the next onStreamStart.
  state_ = MpegModuleState{};
  audio_.resetMovieAudio();
}

}  // namespace mpeg
