/*
 * Implements the channel as one shared state that every sender and the receiver point to: a
 * mutex-guarded deque, a live-sender count and a receiver flag. Copying a sender raises the count
 * and releasing one lowers it, waking the receiver at zero. Releasing the receiver clears the
 * queue and makes later sends return false. `recv` blocks until an event is queued or no sender is
 * left.
 */
#include "audio/protocol/event_channel.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vorn::audio {

namespace detail {

struct ChannelState {
  std::mutex mu;
  std::condition_variable ready;  // an event was queued or the last sender left
  // Guarded by mu.
  std::deque<Event> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

EventChannel make_event_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  // The sender returned in the channel counts as the first; each copy adds one.
  state->senders = 1;
  return EventChannel{EventSender(state), EventReceiver(state)};
}

EventSender::EventSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

EventSender::EventSender(const EventSender& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
}

EventSender& EventSender::operator=(const EventSender& other) {
  // Copy then move-assign: the copy raises the count first, and the move releases the old state.
  // Assigning another sender of the same channel therefore leaves the count unchanged, for example
  // 2 to 3 and back to 2.
  if (this != &other) *this = EventSender(other);
  return *this;
}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventSender::~EventSender() { release(); }

void EventSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    // Waking on the last sender lets a `recv` waiting on an empty queue see the channel closed.
    if (--state_->senders == 0) state_->ready.notify_all();
  }
  state_.reset();
}

bool EventSender::send(Event event) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(event));
  }
  state_->ready.notify_one();
  return true;
}

EventReceiver::EventReceiver(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { release(); }

void EventReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  state_.reset();
}

std::optional<Event> EventReceiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mu);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  // An empty queue here means the sender count is zero, so queued events always drain before
  // nullopt reports the channel closed.
  if (state_->queue.empty()) return std::nullopt;
  Event event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

}  // namespace vorn::audio
