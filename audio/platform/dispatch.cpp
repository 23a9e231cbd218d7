/*
 * Each queue owns a detached worker thread that runs posted items one at a time from a
 * mutex-guarded deque; dispatch_sync wraps its item to set a flag and blocks until that flag is
 * set.
 */
#include "audio/platform/dispatch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn::platform {

class DispatchQueue {
 public:
  DispatchQueue() {
    std::thread([this] { run(); }).detach();
  }

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(work));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !items_.empty(); });
        work = std::move(items_.front());
        items_.pop_front();
      }
      // Runs outside the lock, so an item may post further work to this queue without blocking.
      work();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> items_;
};

dispatch_queue_t dispatch_queue_create(const char*, dispatch_queue_attr_t) {
  // Never freed: the worker thread runs for the rest of the process.
  return new DispatchQueue();
}

void dispatch_async(dispatch_queue_t queue, std::function<void()> work) {
  queue->post(std::move(work));
}

void dispatch_sync(dispatch_queue_t queue, const std::function<void()>& work) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Captures the locals by reference; the caller waits below until done is set.
  queue->post([&] {
    work();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}

}  // namespace vorn::platform
