/*
 * Makes MPEG-2 test files and their expected results by running ffmpeg and ffprobe through the
 * shell. A test takes a folder from MediaDir, writes a stream into it, may mux it, and then
 * compares its own output with probeFrames or referenceRgba. A failed command shows up as false or
 * as an empty result, so callers have to check for that.
 */
#include "mpeg/mpeg_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

namespace mpeg::testing {
namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string capture(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace

bool haveFfmpeg() {
  // The && makes one missing tool enough to fail the check.
  return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
}

MediaDir::MediaDir() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array. If it
  // fails, dir_ stays empty and the destructor removes nothing.
  char tmpl[] = "/tmp/velquor-mpeg-XXXXXX";
  if (const char* made = ::mkdtemp(tmpl)) dir_ = made;
}

MediaDir::~MediaDir() {
  if (!dir_.empty()) std::system(("rm -rf " + quoted(dir_)).c_str());
}

bool makeElementaryStream(const StreamSpec& spec, const std::string& file) {
  std::ostringstream cmd;
  cmd << "ffmpeg -v error -y -f lavfi -i testsrc=size=" << spec.width << "x" << spec.height
      << ":rate=" << spec.rate << " -frames:v " << spec.frames << " -c:v mpeg2video -g 6 -bf "
      << spec.bFrames << " -f mpeg2video " << quoted(file);
  return std::system(cmd.str().c_str()) == 0;
}

bool muxWithFfmpeg(const std::string& elementaryFile, const std::string& pssFile) {
  // Copying the codec data keeps the coded pictures as they are; only the container changes.
  const std::string cmd = "ffmpeg -v error -y -f mpegvideo -i " + quoted(elementaryFile) + " -c copy -f vob " + quoted(pssFile);
  return std::system(cmd.c_str()) == 0;
}

std::vector<u8> readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& file, const std::vector<u8>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

std::vector<ReferenceFrame> probeFrames(const std::string& file) {
  // Flat output: one "frames.frame.N.width=W" / "...height=H" line each.
  const std::string text = capture("ffprobe -v error -select_streams v -show_frames "
                                   "-show_entries frame=width,height -of flat " + quoted(file));
  std::vector<ReferenceFrame> frames;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    // A line ending in ".width=64" opens a new frame {64, 0}, and the height line after it
    // completes that frame.
    if (key.ends_with(".width")) {
      frames.push_back({value, 0});
    } else if (key.ends_with(".height") && !frames.empty()) {
      frames.back().height = value;
    }
  }
  return frames;
}

std::vector<u8> referenceRgba(const std::string& file) {
  const std::string raw = file + ".rgba";
  // Passthrough keeps ffmpeg from repeating or dropping pictures to hold a rate, so the count
  // matches the decoded pictures.
  const std::string cmd = "ffmpeg -v error -y -i " + quoted(file) +
                          " -fps_mode passthrough -sws_flags bilinear -pix_fmt rgba -f rawvideo " + quoted(raw);
  if (std::system(cmd.c_str()) != 0) return {};
  return readFile(raw);
}

}  // namespace mpeg::testing
