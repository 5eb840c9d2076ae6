// The ring of the last 4096 logged lines that the debugger's Logs tab shows.
// Every line also goes to the standard error stream, byte for byte, whether
// or not the ring captures it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct RuntimeLogEntry {
  uint64_t seq = 0;
  std::string text;  // keeps its trailing newline
};

class RuntimeLog {
 public:
  static constexpr size_t kCapacity = 4096;

  // The process-wide ring RUNTIME_LOG writes to (created on first use).
  static RuntimeLog& instance();

  // Writes `text` to stderr outside the lock, then captures it unless it is
  // empty or capture is paused. Sequence numbers start at 1, rise by one per
  // captured line and survive clear().
  void append(const std::string& text);
  std::vector<RuntimeLogEntry> snapshot() const;
  void clear();
  bool capturePaused() const;
  void setCapturePaused(bool paused);

 private:
  mutable std::mutex mutex_;
  std::deque<RuntimeLogEntry> entries_;
  bool capturePaused_ = false;
  uint64_t nextSeq_ = 1;
};

// printf-style formatting of one line into `log`.
void runtimeLogFormat(RuntimeLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace platform

// Drop-in for std::fprintf(stderr, ...): the same bytes reach stderr.
#define RUNTIME_LOG(...) ::platform::runtimeLogFormat(::platform::RuntimeLog::instance(), __VA_ARGS__)
