// Test streams made on the spot with Debian's ffmpeg, and the references
// ffmpeg and ffprobe give for them. Nothing binary is kept in the tree.
#pragma once

#include <string>
#include <vector>

#include "platform/int_types.h"

namespace mpeg::testing {

bool haveFfmpeg();

// A temporary folder removed with the object.
class MediaDir {
 public:
  MediaDir();
  ~MediaDir();
  MediaDir(const MediaDir&) = delete;
  MediaDir& operator=(const MediaDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

struct StreamSpec {
  int width = 64;
  int height = 48;
  std::string rate = "30000/1001";  // lavfi testsrc rate
  int frames = 10;
  int bFrames = 2;
};

// Writes an mpeg2video elementary stream; false when ffmpeg failed.
bool makeElementaryStream(const StreamSpec& spec, const std::string& file);
// The elementary stream muxed by ffmpeg's DVD program-stream muxer: no
// program end code, padding to whole 2048-byte packs.
bool muxWithFfmpeg(const std::string& elementaryFile, const std::string& pssFile);
std::vector<u8> readFile(const std::string& file);
void writeFile(const std::string& file, const std::vector<u8>& bytes);

struct ReferenceFrame {
  int width = 0;
  int height = 0;
};
// ffprobe -show_frames: size of every picture in output order.
std::vector<ReferenceFrame> probeFrames(const std::string& file);
// ffmpeg's bilinear RGBA conversion of every picture, back to back.
std::vector<u8> referenceRgba(const std::string& file);

}  // namespace mpeg::testing
