// The video side of a movie stream: sequence-header resynchronisation,
// frame-rate tracking and the decoder feed.
#include <algorithm>

#include "mpeg/pss_demuxer.h"

namespace mpeg {
namespace {

constexpr size_t kSequenceSearchCap = 0x200000;
constexpr size_t kHeaderWindowBytes = 4096;
constexpr size_t kNone = size_t(-1);

// Reads four bytes from i; callers bound i so that i + 3 stays inside.
bool startCodeAt(const std::vector<u8>& b, size_t i, u8 id) {
  return b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == id;
}

// First sequence header with a non-zero size and a valid rate code, or npos.
size_t findValidSequenceHeader(const std::vector<u8>& b) {
  for (size_t i = 0; i + 7 < b.size(); ++i) {
    if (!startCodeAt(b, i, 0xB3)) continue;
    const u32 width = u32(b[i + 4]) << 4 | b[i + 5] >> 4;
    const u32 height = u32(b[i + 5] & 0x0F) << 8 | b[i + 6];
    if (width && height && pictureFieldsForRateCode(b[i + 7] & 0x0F, 0, 0)) return i;
  }
  return kNone;
}

// The sequence extension after the header at `header`, up to the next
// sequence header; applies its frame-rate extension.
void applySequenceExtension(MpegStreamState& s, size_t header) {
  const std::vector<u8>& w = s.headerWindow;
  for (size_t j = header + 8; j + 3 < w.size(); ++j) {
    if (startCodeAt(w, j, 0xB3)) return;
    // An extension not yet complete in the window is passed over; the next feed scans the window
    // again and can pick it up then.
    if (!startCodeAt(w, j, 0xB5) || j + 9 >= w.size() || (w[j + 4] >> 4) != 1) continue;
    s.extensionN = (w[j + 9] >> 5) & 0x03;
    s.extensionD = w[j + 9] & 0x1F;
    s.hasExtension = true;
    s.pictureFields = pictureFieldsForRateCode(s.frameRateCode, s.extensionN, s.extensionD);
    return;
  }
}

// Keeps the last 4096 bytes across feeds so a header cut between two calls is still found, and
// scans backwards so the newest valid one sets the rate.
void trackFrameRate(MpegStreamState& s, const u8* bytes, size_t length) {
  std::vector<u8>& w = s.headerWindow;
  w.insert(w.end(), bytes, bytes + length);
  if (w.size() > kHeaderWindowBytes) w.erase(w.begin(), w.end() - long(kHeaderWindowBytes));
  if (w.size() < 8) return;
  // Starts at size - 8, the last place where byte i + 7 exists; with 8 bytes that is only i = 0.
  for (size_t i = w.size() - 8 + 1; i-- > 0;) {
    if (!startCodeAt(w, i, 0xB3) || !pictureFieldsForRateCode(w[i + 7] & 0x0F, 0, 0)) continue;
    s.frameRateCode = w[i + 7] & 0x0F;
    s.extensionN = s.extensionD = 0;
    s.hasExtension = false;
    s.pictureFields = pictureFieldsForRateCode(s.frameRateCode, 0, 0);
    applySequenceExtension(s, i);
    break;
  }
  if (s.pictureFields == 0) s.pictureFields = kDefaultPictureFields;
}

bool containsSequenceEnd(const u8* b, size_t n) {
  for (size_t i = 0; i + 3 < n; ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB7) return true;
  }
  return false;
}

// Collects bytes until a valid sequence header; true once decoding may
// start from sequenceSearch.
bool resynchronise(MpegStreamState& s, const u8* bytes, size_t length) {
  std::vector<u8>& search = s.sequenceSearch;
  search.insert(search.end(), bytes, bytes + length);
  // Past 2 MiB only the last three bytes stay, enough for a start code cut off before its fourth
  // byte.
  if (search.size() > kSequenceSearchCap) search.erase(search.begin(), search.end() - 3);
  const size_t at = findValidSequenceHeader(search);
  if (at == kNone) return false;
  search.erase(search.begin(), search.begin() + long(at));
  if (s.pictureFields == 0) s.pictureFields = kDefaultPictureFields;
  s.needSequenceHeader = false;
  // Decoding begins anew at this header, so the old decoder, the timing marks and the queued
  // pictures go.
  s.decoder.reset();
  s.nextDue = s.lastDue = s.basePts = -1;
  s.baseTick = 0;
  s.pictures.clear();
  return true;
}

}  // namespace

// Carries over the size, decode mode and image buffer; everything else, such as the buffers, the
// decoder and the ended flag, gets its default again.
MpegStreamState restartedState(const MpegStreamState& old, u64 generation) {
  MpegStreamState s;
  s.generation = generation;
  s.width = old.width;
  s.height = old.height;
  s.decodeMode = old.decodeMode;
  s.imageBuffer = old.imageBuffer;
  return s;
}

void endStream(MpegStreamState& state, u64 generation) {
  state.ended = true;
  state.generation = generation;
  if (state.decoder) state.decoder->flush(state.pictures);
}

void feedVideoElementaryData(MpegStreamState& s, u64 generation, const u8* bytes, size_t length, s64 pts,
                             s64 dts) {
  if (!bytes || length == 0) return;
  s.sawInput = true;
  trackFrameRate(s, bytes, length);
  if (s.needSequenceHeader) {
    if (!resynchronise(s, bytes, length)) return;
    // Everything collected from the header on is decoded now, under the pts and dts of this call.
    // bytes points into sequenceSearch from here, so the clear has to wait until feed is done.
    bytes = s.sequenceSearch.data();
    length = s.sequenceSearch.size();
  }
  if (containsSequenceEnd(bytes, length)) {
    s.sequenceEndSeen = true;
    s.generation = generation;
  }
  if (!s.decoder) s.decoder = std::make_unique<MpegVideoDecoder>();
  const bool fed = s.decoder->feed(bytes, length, s.pictures, pts, dts);
  s.sequenceSearch.clear();
  if (!fed) {
    // A failed feed drops the decoder, so later bytes are collected until another valid sequence
    // header.
    s.decoder.reset();
    s.needSequenceHeader = true;
  } else if (s.ended) {
    // No later endStream may come to drain the decoder, so pictures of late bytes are flushed out
    // at once.
    s.decoder->flush(s.pictures);
  }
}

}  // namespace mpeg
