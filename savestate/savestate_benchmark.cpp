// Our LZ4 block codec against the reference library on the same inputs in
// one run; after the usual table it prints ours/reference ratios for speed
// (higher is better for us) and for compressed size (1.0 is parity).
// Typical use: savestate_benchmark --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdio>
#include <map>
#include <string>

#include "savestate/lz4_block.h"
#include "savestate/save_state_file.h"
#include "savestate/test_inputs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An input with both compressed forms kept beside it, so the decompression benchmarks time
// decoding alone.
struct Corpus {
  const char* name;
  Bytes data;
  Bytes ours;       // our block
  Bytes reference;  // LZ4_compress_default's block
};

// The first call builds both inputs; the blocks are made only for the input asked for, with an
// empty `ours` as the sign that it hasn't been prepared. Benchmarks call this before their timed
// loop, so none of the setup is measured. `which` must be 0 or 1.
Corpus& corpus(int which) {
  static Corpus all[] = {
      {"image38M", savestate::testinputs::machineImage(), {}, {}},
      {"text8M", savestate::testinputs::text(8u << 20), {}, {}},
  };
  Corpus& c = all[which];
  if (c.ours.empty()) {
    savestate::lz4CompressBlock(c.data.data(), c.data.size(), c.ours);
    c.reference.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(c.data.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(c.data.data()), reinterpret_cast<char*>(c.reference.data()),
                                 static_cast<int>(c.data.size()), static_cast<int>(c.reference.size()));
    // Cut from the worst-case bound to the bytes written: the decoders take block.size() as the
    // compressed length, and finish reports it.
    c.reference.resize(static_cast<size_t>(n));
  }
  return c;
}

// Call after the timed loop, when iterations() is final. Speed counts uncompressed bytes in both
// directions, so compression and decompression figures share a scale. An 8 MiB input in a 2 MiB
// block gives a ratio of 4.
void finish(benchmark::State& state, const Corpus& c, size_t blockSize) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
  state.counters["ratio"] = static_cast<double>(c.data.size()) / static_cast<double>(blockSize);
  state.counters["block_bytes"] = static_cast<double>(blockSize);
}

void BM_CompressOurs(benchmark::State& state) {
  Corpus& c = corpus(static_cast<int>(state.range(0)));
  Bytes out;
  for (auto _ : state) {
    savestate::lz4CompressBlock(c.data.data(), c.data.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, c, out.size());
}

void BM_CompressReference(benchmark::State& state) {
  Corpus& c = corpus(static_cast<int>(state.range(0)));
  // At LZ4_compressBound the call can't run out of room, and allocating here keeps that cost out
  // of the loop.
  Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(c.data.size()))));
  int n = 0;
  for (auto _ : state) {
    n = LZ4_compress_default(reinterpret_cast<const char*>(c.data.data()), reinterpret_cast<char*>(out.data()),
                             static_cast<int>(c.data.size()), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, c, static_cast<size_t>(n));
}

bool decodeOurs(const Bytes& block, Bytes& out) {
  return savestate::lz4DecompressBlock(block.data(), block.size(), out.data(), out.size());
}

// The library returns the decoded byte count or a negative error, hence the test against zero.
bool decodeReference(const Bytes& block, Bytes& out) {
  return LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                             static_cast<int>(block.size()), static_cast<int>(out.size())) >= 0;
}

// Either decoder on either library's block of the same input.
template <bool (*Decode)(const Bytes&, Bytes&), bool OurBlock>
void decompress(benchmark::State& state) {
  Corpus& c = corpus(static_cast<int>(state.range(0)));
  const Bytes& block = OurBlock ? c.ours : c.reference;
  Bytes out(c.data.size());
  for (auto _ : state) {
    // An error marks the run, and ReportRuns then leaves it out of the ratios.
    if (!Decode(block, out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, c, block.size());
}

// The first two decode each library's own block; the last two swap blocks, so a decoder's speed
// can be told apart from the effect of the block it was given. printRatios looks results up by
// these function names.
void BM_DecompressOurs(benchmark::State& s) { decompress<decodeOurs, true>(s); }
void BM_DecompressReference(benchmark::State& s) { decompress<decodeReference, false>(s); }
void BM_DecompressOursOnReferenceBlock(benchmark::State& s) { decompress<decodeOurs, false>(s); }
void BM_DecompressReferenceOnOurBlock(benchmark::State& s) { decompress<decodeReference, true>(s); }

// The whole container on the image: serialize (records, hash, CRCs,
// compression) and parse back, as a save and a load would do in memory.
void BM_ContainerRoundTrip(benchmark::State& state) {
  Corpus& c = corpus(0);
  savestate::SaveStateFile file;
  // setChunk gets a copy, so the cached corpus stays intact for other benchmarks.
  file.setChunk(savestate::chunkTag("RDRM"), 1, Bytes(c.data));
  Bytes bytes;
  for (auto _ : state) {
    savestate::SaveStateFile::serializeFile(file, bytes, nullptr);
    savestate::SaveStateFile back;
    if (!savestate::SaveStateFile::readBuffer(bytes.data(), bytes.size(), back, nullptr))
      state.SkipWithError("read failed");
  }
  // The image is counted once per round trip, so 500 MB/s means 500 MB both saved and loaded in a
  // second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

// Chained onto each registration. The argument indexes corpus() and also the names in printRatios,
// so a new input has to be added in all three places.
#define CORPORA ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_CompressOurs) CORPORA;
BENCHMARK(BM_CompressReference) CORPORA;
BENCHMARK(BM_DecompressOurs) CORPORA;
BENCHMARK(BM_DecompressReference) CORPORA;
BENCHMARK(BM_DecompressOursOnReferenceBlock) CORPORA;
BENCHMARK(BM_DecompressReferenceOnOurBlock) CORPORA;
BENCHMARK(BM_ContainerRoundTrip)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput and ratio so the pairs can be compared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Repetitions also report aggregate rows such as mean and median, which must not compete
      // with measured runs.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // The library derives bytes_per_second from SetBytesProcessed; ratio is the counter set in
      // finish.
      auto bps = r.counters.find("bytes_per_second");
      auto ratio = r.counters.find("ratio");
      // With --benchmark_repetitions the best repetition counts: the
      // machine is shared, and interference only ever slows a run down.
      Result& out = results_[r.run_name.function_name + "/" + r.run_name.args];
      if (bps != r.counters.end() && bps->second > out.bytesPerSecond) out.bytesPerSecond = bps->second;
      if (ratio != r.counters.end()) out.ratio = ratio->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    std::printf("\nours / liblz4, one run (speed: >= 1 means as fast; size: our bytes / theirs)\n");
    const char* names[] = {"image38M", "text8M"};
    for (int arg = 0; arg < 2; ++arg) {
      auto get = [&](const char* bench) {
        // The key has the form ReportRuns stores, such as "BM_CompressOurs/0". A benchmark that
        // didn't run yields zeros.
        auto it = results_.find(std::string(bench) + "/" + std::to_string(arg));
        return it == results_.end() ? Result{} : it->second;
      };
      const Result co = get("BM_CompressOurs"), cr = get("BM_CompressReference");
      const Result dOO = get("BM_DecompressOurs"), dRR = get("BM_DecompressReference");
      const Result dOR = get("BM_DecompressOursOnReferenceBlock"), dRO = get("BM_DecompressReferenceOnOurBlock");
      // These three speeds are divisors below, so an input lacking any of them is skipped, for
      // example after a --benchmark_filter.
      if (cr.bytesPerSecond <= 0 || dRR.bytesPerSecond <= 0 || dRO.bytesPerSecond <= 0) continue;
      std::printf("%-9s compress %.2f (%.0f vs %.0f MB/s)\n", names[arg], co.bytesPerSecond / cr.bytesPerSecond,
                  co.bytesPerSecond / 1e6, cr.bytesPerSecond / 1e6);
      std::printf("%-9s decompress, each its own block %.2f (%.0f vs %.0f MB/s)\n", "",
                  dOO.bytesPerSecond / dRR.bytesPerSecond, dOO.bytesPerSecond / 1e6, dRR.bytesPerSecond / 1e6);
      // Each quotient holds the block fixed and varies the decoder: first on our block, then on
      // the library's.
      std::printf("%-9s decompress, same block: ours %.2f, liblz4's %.2f\n", "", dOO.bytesPerSecond / dRO.bytesPerSecond,
                  dOR.bytesPerSecond / dRR.bytesPerSecond);
      // Input size cancels out: (input / theirs) / (input / ours) is ours / theirs. Ratios of 2.5
      // for us and 2.0 for the library print 0.800, a block one fifth smaller.
      std::printf("%-9s size %.3f (ratio %.2f vs %.2f)\n", "", cr.ratio / co.ratio, co.ratio, cr.ratio);
    }
  }

 private:
  struct Result {
    double bytesPerSecond = 0;
    double ratio = 0;
  };
  std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv, so whatever is left over is reported as an
  // error.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, which fills the reporter's results.
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
