// The event channel: an unbounded first-in first-out queue of `Event`s with
// any number of senders and exactly one receiver (the emitter thread).
//
// Threading: every thread that reports keeps its own `EventSender` (copy
// one per thread) and drops it when it ends. Sending never blocks on the
// receiver and is not done from real-time audio callbacks (it allocates and
// takes a short lock). Events sent by one thread arrive in the order sent.
// The receiver sees the channel closed once every sender is gone and the
// queue is empty; events queued before that are still delivered.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "audio/protocol/protocol.h"

namespace vorn::audio {

namespace detail {
struct ChannelState;
}

struct EventChannel;
EventChannel make_event_channel();

class EventSender {
 public:
  EventSender(const EventSender& other);
  EventSender& operator=(const EventSender& other);
  EventSender(EventSender&& other) noexcept = default;
  EventSender& operator=(EventSender&& other) noexcept;
  ~EventSender();

  // Queues the event; false (and the event dropped) when the receiver is
  // gone. Callers ignore the result. A moved-from sender drops everything.
  bool send(Event event) const;

 private:
  friend EventChannel make_event_channel();
  explicit EventSender(std::shared_ptr<detail::ChannelState> state);
  void release();

  std::shared_ptr<detail::ChannelState> state_;
};

class EventReceiver {
 public:
  EventReceiver(EventReceiver&& other) noexcept = default;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // Waits for the next event; nullopt once the channel is closed.
  std::optional<Event> recv();

 private:
  friend EventChannel make_event_channel();
  explicit EventReceiver(std::shared_ptr<detail::ChannelState> state);
  void release();

  std::shared_ptr<detail::ChannelState> state_;
};

struct EventChannel {
  EventSender sender;
  EventReceiver receiver;
};

}  // namespace vorn::audio
