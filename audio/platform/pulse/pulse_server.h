// The process's one connection to the machine's sound server (PulseAudio,
// or PipeWire's pulse server) through libpulse: a threaded main loop, a
// context that is recreated with back-off (100 ms doubling to 1 s) whenever
// the server goes away or cannot be reached, and the server's current
// default sink and source, kept up to date from its change events.
//
// Nothing is ever autospawned: without a running server every query fails
// at once and the connection keeps retrying in the background.
//
// Threading: every member may be called from any thread except the event
// thread (the main loop's own), which runs all libpulse callbacks, stream
// callbacks and watchers. No call waits longer than its timeout, also when
// the server is stopped and never answers.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace vorn::platform {

// How long one request to the server may take.
inline constexpr std::chrono::milliseconds PULSE_REPLY_TIMEOUT{1000};

struct PulseDefaults {
  std::string sink;    // empty: none
  std::string source;  // empty: none
};

struct PulseSourceInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;  // the name as the desktop shows it
  bool is_monitor = false;  // the monitor of a sink, never a microphone
};

class PulseServer {
 public:
  // Created (and starts connecting) at first use; lives for the process.
  static PulseServer& instance();

  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Who reads the defaults. The watchers of the default sink read it too:
  // a connection that comes back while such a read waits for it is not
  // news to them, since the read gets that connection's defaults itself
  // (telling them would have them rebuild what they are building).
  enum class Reader { Other, SinkWatcher };

  // The defaults once the connection is up; waits up to `timeout` while a
  // connection attempt is under way, none at once while the server is down.
  std::optional<PulseDefaults> defaults(std::chrono::milliseconds timeout = PULSE_REPLY_TIMEOUT,
                                        Reader reader = Reader::Other);

  // The monitor source of the sink called `sink`, from the sink's own info.
  Result<std::string> monitor_of_sink(const std::string& sink);
  Result<PulseSourceInfo> source_info(const std::string& source);

  // `fn` runs on the event thread whenever the default sink may have
  // changed: a change event, the connection lost, the connection back
  // (unless a `Reader::SinkWatcher` read was waiting for it). Watchers are
  // never removed.
  void watch_default_sink(std::function<void()> fn);

  // --- For stream code ------------------------------------------------------
  // The main loop's lock; libpulse objects are touched only under it.
  class Lock {
   public:
    explicit Lock(PulseServer& server);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };
  // Under the lock: the live context, or null while the server is down.
  pa_context* context_locked() const;
  // Under the lock: the text of the context's last error.
  std::string error_text_locked() const;
  // Under the lock: waits until `done()` holds, the connection changes or
  // `timeout` passes; returns `done()`.
  bool wait_locked(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Under the lock, from the event thread: wakes `wait_locked` callers.
  void signal_locked();

 private:
  PulseServer();
  ~PulseServer() = default;  // never destroyed

  enum class Link { Connecting, Ready, Down };
  template <class Info>
  struct Query;

  // One info request: `start` issues it with the query as its userdata. The
  // answer, or `missing` when the server knows no such object; bounded by
  // the reply timeout.
  template <class Info>
  Result<Info> ask(const std::function<pa_operation*(pa_context*, void*)>& start,
                   const std::string& missing);

  void connect_locked();
  void link_down_locked();
  void request_server_info_locked();
  void notify_watchers_locked();
  void schedule_retry_locked();

  static void on_context_state(pa_context* c, void* self);
  static void on_server_info(pa_context* c, const pa_server_info* info, void* self);
  static void on_subscription(pa_context* c, pa_subscription_event_type_t type,
                              std::uint32_t index, void* self);
  static void on_retry(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                       void* self);

  // Constant after construction.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;

  // Under the main loop's lock.
  pa_context* ctx_ = nullptr;
  pa_context* dead_ = nullptr;  // a failed context, released at the next retry
  Link link_ = Link::Down;
  bool ever_ready_ = false;  // a connection was up before
  int sink_reads_waiting_ = 0;  // `Reader::SinkWatcher` reads waiting for a connection
  std::uint64_t generation_ = 0;  // counts connection changes
  PulseDefaults defaults_;
  pa_time_event* retry_ = nullptr;
  std::chrono::milliseconds backoff_;
  std::vector<std::function<void()>> watchers_;
};

}  // namespace vorn::platform
