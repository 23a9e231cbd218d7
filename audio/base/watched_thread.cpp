/*
 * Acts only on a joinable thread, so empty or already released handles are left alone.
 */
#include "audio/base/watched_thread.h"

namespace vorn::audio {

WatchedThread::~WatchedThread() {
  if (thread_.joinable()) thread_.detach();
}

void WatchedThread::join() {
  if (thread_.joinable()) thread_.join();
}

void WatchedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace vorn::audio
