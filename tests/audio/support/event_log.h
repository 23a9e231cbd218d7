// Collects what threads send through an event channel, so a test can look
// at every event sent before a point it chooses.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/protocol/event_channel.h"

namespace vorn::test {

struct Warning {
  std::string code;
  std::string message;
  std::optional<std::uint64_t> filled_ms = std::nullopt;  // "filledMs", when sent
  bool operator==(const Warning&) const = default;
};

inline void PrintTo(const Warning& w, std::ostream* os) {
  *os << w.code << ": " << w.message;
  if (w.filled_ms) *os << " (filledMs " << *w.filled_ms << ")";
}

class EventLog {
 public:
  EventLog();
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // A sender for the code under test.
  vorn::audio::EventSender sender() const { return sender_; }

  // Every warning sent so far by threads whose sends happened before this
  // call (the channel keeps their order); other event kinds are skipped.
  std::vector<Warning> warnings();

 private:
  explicit EventLog(vorn::audio::EventChannel channel);
  void collect();

  vorn::audio::EventSender sender_;
  vorn::audio::EventReceiver receiver_;
  std::mutex mu_;
  std::condition_variable marked_;
  std::vector<Warning> seen_;
  std::uint64_t marks_seen_ = 0;
  std::uint64_t marks_sent_ = 0;
  std::thread collector_;
};

}  // namespace vorn::test
