// Optional WAV dump of the mixed output ("<base>.wav") and of the reverb
// return alone ("<base>_wet.wav"). The header is rewritten after every
// block that reaches the file, so a run that is killed leaves a valid file
// holding everything up to the last block written.
#include <cstring>

#include "audio/spu2/spu2.h"

namespace audio {

namespace {

void putLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void writeWavHeader(std::FILE* file, uint32_t dataBytes) {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  putLe(h + 4, dataBytes + 36, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  putLe(h + 16, 16, 4);
  putLe(h + 20, 1, 2);
  putLe(h + 22, 2, 2);
  putLe(h + 24, 48000, 4);
  putLe(h + 28, 192000, 4);
  putLe(h + 32, 4, 2);
  putLe(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  putLe(h + 40, dataBytes, 4);
  std::fwrite(h, 1, sizeof h, file);
}

bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::string spu2DumpBaseFromSetting(const std::string& value) {
  if (endsWith(value, ".wav") || endsWith(value, ".WAV") || endsWith(value, ".Wav"))
    return value.substr(0, value.size() - 4);
  return value;
}

void Spu2::openDumpFiles() {
  auto open = [](DumpFile& dump, const std::string& path) {
    dump.file = std::fopen(path.c_str(), "wb");
    dump.dataBytes = dump.bytesAtLastHeader = 0;
    if (dump.file) {
      writeWavHeader(dump.file, 0);
      std::fflush(dump.file);
    }
  };
  open(dry_, dumpBase_ + ".wav");
  open(wet_, dumpBase_ + "_wet.wav");
  if (!dry_.file && !wet_.file) dumpEnabled_ = false;
}

void Spu2::refreshDumpHeader(DumpFile& dump) {
  std::fseek(dump.file, 0, SEEK_SET);
  writeWavHeader(dump.file, dump.dataBytes);
  std::fseek(dump.file, 0, SEEK_END);
  std::fflush(dump.file);
  dump.bytesAtLastHeader = dump.dataBytes;
}

void Spu2::writeDumpBlock(DumpFile& dump, const Spu2StereoFrame* frames, uint32_t count) {
  if (!dump.file || count == 0) return;
  const uint64_t size = static_cast<uint64_t>(count) * sizeof(Spu2StereoFrame);
  // Frames past the 32-bit RIFF size limit are left out.
  if (dump.dataBytes + size + 256 > 0xFFFFFFFFull) return;
  std::fwrite(frames, 1, size, dump.file);
  dump.dataBytes += static_cast<uint32_t>(size);
  refreshDumpHeader(dump);
}

void Spu2::flushDumpFrames() {
  writeDumpBlock(dry_, pendingDry_.data(), static_cast<uint32_t>(pendingDry_.size()));
  writeDumpBlock(wet_, pendingWet_.data(), static_cast<uint32_t>(pendingWet_.size()));
  pendingDry_.clear();
  pendingWet_.clear();
}

void Spu2::finishDumpFiles() {
  for (DumpFile* dump : {&dry_, &wet_}) {
    if (!dump->file) continue;
    std::fseek(dump->file, 0, SEEK_SET);
    writeWavHeader(dump->file, dump->dataBytes);
    std::fflush(dump->file);
    std::fclose(dump->file);
    dump->file = nullptr;
    dump->dataBytes = dump->bytesAtLastHeader = 0;
  }
}

}  // namespace audio
