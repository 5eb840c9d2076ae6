/*
 * Callers push jobs under one mutex, and a single thread takes them off in order and writes them
 * one at a time. Two condition variables share that mutex: one wakes the writer for a job or a
 * stop, the other wakes whoever waits for the queue to run dry. The thread is started by the first
 * enqueue that needs it, so an unused queue costs none.
 */
#include "gs/vulkan/gs_vulkan_dump_queue.h"

#include <system_error>

TextureDumpQueue::TextureDumpQueue(Writer write) : write_(std::move(write)) {}

bool TextureDumpQueue::enqueue(TextureDumpJob&& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || jobs_.size() >= kCapacity) return false;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&TextureDumpQueue::run, this);
      } catch (const std::system_error&) {
        failed_ = true;  // the draw path never sees the error
        return false;
      }
    }
    jobs_.push_back(std::move(job));
  }
  work_.notify_one();
  return true;
}

void TextureDumpQueue::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && !writing_; });
}

void TextureDumpQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_.get_id() != std::this_thread::get_id())
    thread_.join();
  else
    thread_.detach();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

void TextureDumpQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
    if (jobs_.empty()) break;  // stopping, and drained
    TextureDumpJob job = std::move(jobs_.front());
    jobs_.pop_front();
    writing_ = true;
    // The write runs unlocked so enqueue need not wait for it; writing_ keeps waitIdle waiting
    // meanwhile.
    lock.unlock();
    if (write_(job)) written_.fetch_add(1);
    lock.lock();
    writing_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}
