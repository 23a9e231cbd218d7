// A thread whose end can be seen without joining it, so that stopping can
// wait for it with a limit and give up a thread stuck in a system call.
//
// Threading: the handle belongs to the thread that spawned it (the main
// thread); `finished` may be asked at any time. A body that ends by an
// exception counts as finished like one that returns.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/base/shared_flag.h"
#include "common/result.h"

namespace vorn::audio {

class WatchedThread {
 public:
  WatchedThread() = default;
  WatchedThread(WatchedThread&&) noexcept = default;
  WatchedThread& operator=(WatchedThread&&) noexcept = default;
  WatchedThread(const WatchedThread&) = delete;
  WatchedThread& operator=(const WatchedThread&) = delete;
  // A handle still holding a thread detaches it: nothing here may end the
  // process.
  ~WatchedThread();

  // Called with the text of an exception that ended the body.
  using OnFailure = std::function<void(const std::string& what)>;

  // Starts `body` (a callable taking nothing, possibly move-only) on a new,
  // unnamed thread. What the body holds is released before the thread
  // counts as finished. Fails only when the system cannot create a thread,
  // with its description; `body` is then dropped.
  template <class Body>
  static Result<WatchedThread> spawn(Body body, OnFailure on_failure = {});

  bool running() const { return thread_.joinable(); }
  // The body has returned (or thrown). Precondition: running().
  bool finished() const { return finished_->load(std::memory_order_acquire); }
  void join();
  void detach();

 private:
  std::thread thread_;
  SharedFlag finished_;
};

template <class Body>
Result<WatchedThread> WatchedThread::spawn(Body body, OnFailure on_failure) {
  WatchedThread t;
  t.finished_ = make_shared_flag(false);
  try {
    t.thread_ = std::thread(
        [finished = t.finished_](std::optional<Body>&& held, OnFailure&& failed) {
          std::optional<std::string> what;
          try {
            (*held)();
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
            what = "unknown exception";
          }
          held.reset();
          if (what && failed) {
            try {
              failed(*what);
            } catch (...) {
              // Nothing more can be said about it.
            }
          }
          failed = nullptr;
          finished->store(true, std::memory_order_release);
        },
        std::optional<Body>(std::move(body)), std::move(on_failure));
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  return t;
}

}  // namespace vorn::audio
