/*
 * Sends text to stderr and keeps numbered recent pieces in memory. One mutex guards the entries,
 * the counter and the pause flag; snapshot returns a copy, so readers use it without the lock.
 */
#include "platform/runtime_log.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

RuntimeLog& RuntimeLog::instance() {
  static RuntimeLog log;
  return log;
}

void RuntimeLog::append(const std::string& text) {
  // Comes before the pause check: pausing stops only the capture.
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (capturePaused_) return;
  entries_.push_back(RuntimeLogEntry{nextSeq_++, text});
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::vector<RuntimeLogEntry> RuntimeLog::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void RuntimeLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // nextSeq_ is kept, so numbers do not repeat after a clear.
  entries_.clear();
}

bool RuntimeLog::capturePaused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capturePaused_;
}

void RuntimeLog::setCapturePaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  capturePaused_ = paused;
}

void runtimeLogFormat(RuntimeLog& log, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (length > 0 && static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else if (length > 0) {
    // One more for the terminating zero: 600 characters need 601 bytes, then trimmed to 600.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  log.append(text);
}

}  // namespace platform
