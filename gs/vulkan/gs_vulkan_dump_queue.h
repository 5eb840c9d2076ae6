// The texture dump writer: a bounded queue of finished RGBA8 images that a
// background thread writes as PNG files, so the draw path never waits for
// encoding or the disk. A stop drains the queue before the thread ends.
#pragma once

#include "gs/gs_types.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TextureDumpJob {
  std::string path;
  u32 width = 0, height = 0;
  std::vector<u8> rgba;
};

class TextureDumpQueue {
 public:
  static constexpr size_t kCapacity = 128;
  // `write` stores one job (false: not written); it runs on the writer thread.
  using Writer = std::function<bool(const TextureDumpJob&)>;
  explicit TextureDumpQueue(Writer write);
  ~TextureDumpQueue() { stop(); }
  TextureDumpQueue(const TextureDumpQueue&) = delete;
  TextureDumpQueue& operator=(const TextureDumpQueue&) = delete;

  // False when the queue is full, stopping, or its thread cannot start; the
  // job is then dropped and the caller may offer it again later.
  bool enqueue(TextureDumpJob&& job);
  // Until nothing is queued or being written.
  void waitIdle();
  // Drains the queue and ends the thread; a later enqueue starts it again.
  void stop();
  u64 written() const { return written_.load(); }
  // The writer thread could not be started.
  bool failed() const { return failed_.load(); }

 private:
  void run();

  Writer write_;
  std::mutex mutex_;
  std::condition_variable work_, idle_;
  std::deque<TextureDumpJob> jobs_;
  bool writing_ = false, stopping_ = false;
  std::thread thread_;
  std::atomic<u64> written_{0};
  std::atomic<bool> failed_{false};
};
