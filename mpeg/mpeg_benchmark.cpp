// Movie pictures per second on one thread: decode, RGBA conversion and the
// strip write of a 640 × 448 stream at 30000/1001 Hz, made with ffmpeg at
// start-up. The "realtime" counter is pictures per second over the movie's
// own rate (above 1 keeps up).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "mpeg/mpeg_test_support.h"
#include "mpeg/mpeg_video_decoder.h"
#include "mpeg/picture_delivery.h"

namespace {

constexpr double kMovieRate = 30000.0 / 1001.0;

const std::vector<u8>& movie() {
  static const std::vector<u8> es = [] {
    mpeg::testing::MediaDir dir;
    const std::string file = dir.path("bench.m2v");
    if (!mpeg::testing::makeElementaryStream({640, 448, "30000/1001", 120, 2}, file)) return std::vector<u8>{};
    return mpeg::testing::readFile(file);
  }();
  return es;
}

void writeStrips(const mpeg::DecodedPicture& p, std::vector<u8>& out) {
  out.resize(mpeg::stripLayoutBytes(p.width, p.height));
  const u32 rows = u32(p.height + 15) / 16 * 16;
  u8* at = out.data();
  for (u32 strip = 0; strip * 16 < u32(p.width); ++strip) {
    for (u32 row = 0; row < rows; ++row, at += mpeg::kStripRowBytes) mpeg::encodeStripRow(p, strip, row, at);
  }
}

void BM_DecodeConvertWrite(benchmark::State& state) {
  const std::vector<u8>& es = movie();
  if (es.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  std::vector<u8> guest;
  size_t pictures = 0;
  for (auto _ : state) {
    mpeg::MpegVideoDecoder decoder;
    mpeg::PictureQueue queue;
    auto drain = [&] {
      while (!queue.empty()) {
        writeStrips(queue.front(), guest);
        queue.pop_front();
        ++pictures;
      }
    };
    for (size_t at = 0; at < es.size(); at += 2048) {
      decoder.feed(es.data() + at, std::min<size_t>(2048, es.size() - at), queue, -1, -1);
      drain();
    }
    decoder.flush(queue);
    drain();
    benchmark::DoNotOptimize(guest.data());
  }
  state.counters["pictures_per_s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
  state.counters["realtime"] = benchmark::Counter(double(pictures) / kMovieRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeConvertWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
