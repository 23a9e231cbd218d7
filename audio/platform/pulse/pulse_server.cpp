/*
 * Keeps one connection to the sound server on a threaded main loop and hands out its lock, its
 * context and blocking queries. The link moves Connecting, Ready, Down: it counts as ready only
 * once the server's defaults have been read, and a failure records Down, bumps a generation
 * counter, wakes waiters and schedules a reconnect. Callers on other threads take `Lock`, start an
 * operation and sleep in `wait_locked` until an event-thread callback sets a flag and calls
 * `signal_locked`, or a timer expires. Watchers are told when a lost connection returns or the
 * default sink changes.
 */
#include "audio/platform/pulse/pulse_server.h"

#include <sys/time.h>

#include <algorithm>
#include <utility>

namespace vorn::platform {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstBackoff{100};
constexpr milliseconds kMaxBackoff{1000};
constexpr const char* kNotConnected = "未连接到声音服务器";
constexpr const char* kNoAnswer = "声音服务器没有应答";

// Main-loop time events take an absolute wall-clock time, so the wait is added to the current
// time.
timeval deadline_after(milliseconds wait) {
  timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(wait.count()) * PA_USEC_PER_MSEC);
  return tv;
}

}  // namespace

// One info request in flight; filled on the event thread.
template <class Info>
struct PulseServer::Query {
  explicit Query(PulseServer* s) : server(s) {}
  // Runs on the event thread under the lock; the signal wakes the caller sleeping in `ask`.
  void finish() {
    done = true;
    server->signal_locked();
  }
  PulseServer* server;
  bool done = false;
  bool found = false;
  Info info;
};

PulseServer& PulseServer::instance() {
  // Never destroyed: its event thread may run until the process ends.
  static PulseServer* server = new PulseServer();
  return *server;
}

PulseServer::PulseServer() : backoff_(kFirstBackoff) {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return;  // every call then reports the server down
  api_ = pa_threaded_mainloop_get_api(loop_);
  pa_threaded_mainloop_set_name(loop_, "vorn-pulse");
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return;
  }
  // Connecting takes the loop's lock because its thread is already running and may call back.
  Lock lock(*this);
  connect_locked();
}

PulseServer::Lock::Lock(PulseServer& server) : loop_(server.loop_) {
  if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
}

PulseServer::Lock::~Lock() {
  if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
}

// A connected context whose defaults are not yet read still gives null.
pa_context* PulseServer::context_locked() const { return link_ == Link::Ready ? ctx_ : nullptr; }

std::string PulseServer::error_text_locked() const {
  if (ctx_ == nullptr || link_ != Link::Ready) return kNotConnected;
  return pa_strerror(pa_context_errno(ctx_));
}

void PulseServer::signal_locked() {
  if (loop_ != nullptr) pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseServer::wait_locked(const std::function<bool()>& done, milliseconds timeout) {
  // Waiting on the event thread would block the thread that must deliver the reply, so there, or
  // without a loop, the condition is only checked.
  if (done() || loop_ == nullptr || pa_threaded_mainloop_in_thread(loop_)) return done();
  struct Timer {
    PulseServer* server;
    bool expired = false;
  } timer{this};
  // The timer sets `expired` and signals, so one wait loop covers both the reply and the timeout.
  const timeval at = deadline_after(timeout);
  pa_time_event* event = api_->time_new(
      api_, &at,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* t) {
        auto* timer = static_cast<Timer*>(t);
        timer->expired = true;
        timer->server->signal_locked();
      },
      &timer);
  while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
  // Freed before returning, since the event refers to `timer` on this stack frame.
  api_->time_free(event);
  return done();
}

void PulseServer::connect_locked() {
  link_ = Link::Connecting;
  ctx_ = pa_context_new(api_, "vorn-audio-core");
  if (ctx_ == nullptr) {
    link_down_locked();
    return;
  }
  pa_context_set_state_callback(ctx_, on_context_state, this);
  // Without a server this fails at once; the state callback may already
  // have reported it from inside the call, which link_down_locked absorbs.
  if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) link_down_locked();
}

void PulseServer::link_down_locked() {
  // Repeated reports of one failure are absorbed here, e.g. a state callback that already went
  // Down inside pa_context_connect.
  if (link_ == Link::Down) return;
  const bool was_ready = link_ == Link::Ready;
  link_ = Link::Down;
  // Bumping the generation lets `ask` see that the connection its request went out on is gone.
  generation_ += 1;
  defaults_ = {};
  if (ctx_ != nullptr) {
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    // Possibly inside one of its own calls: released at the next retry.
    if (dead_ != nullptr) pa_context_unref(dead_);
    dead_ = ctx_;
    ctx_ = nullptr;
  }
  // Only losing a ready link is news to watchers; a failed attempt while connecting is not.
  if (was_ready) notify_watchers_locked();
  // Wakes callers in `defaults` or `ask` so they return now instead of at their timeout.
  signal_locked();
  schedule_retry_locked();
}

void PulseServer::schedule_retry_locked() {
  const timeval at = deadline_after(backoff_);
  if (retry_ == nullptr) {
    retry_ = api_->time_new(api_, &at, on_retry, this);
  } else {
    api_->time_restart(retry_, &at);
  }
  // Successive failures wait 100, 200, 400, 800 ms, then 1000 ms each; `on_server_info` resets
  // this on arrival.
  backoff_ = std::min(2 * backoff_, kMaxBackoff);
}

void PulseServer::on_retry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
  auto* s = static_cast<PulseServer*>(self);
  api->time_restart(e, nullptr);  // disarmed until the next failure
  // The context left by the last failure is released here, outside any of its own calls.
  if (s->dead_ != nullptr) {
    pa_context_unref(s->dead_);
    s->dead_ = nullptr;
  }
  s->connect_locked();
}

void PulseServer::on_context_state(pa_context* c, void* self) {
  auto* s = static_cast<PulseServer*>(self);
  // Events from a context already given up are ignored.
  if (c != s->ctx_) return;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      pa_context_set_subscribe_callback(c, on_subscription, s);
      // Server events announce changes of the defaults; `on_subscription` re-reads the server info
      // for each.
      if (pa_operation* op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
        pa_operation_unref(op);
      s->request_server_info_locked();  // the link counts as ready once the defaults are known
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      s->link_down_locked();
      break;
    default:
      break;
  }
}

void PulseServer::request_server_info_locked() {
  if (pa_operation* op = pa_context_get_server_info(ctx_, on_server_info, this))
    pa_operation_unref(op);
}

void PulseServer::on_server_info(pa_context* c, const pa_server_info* info, void* self) {
  auto* s = static_cast<PulseServer*>(self);
  if (c != s->ctx_ || info == nullptr) return;
  PulseDefaults now{info->default_sink_name ? info->default_sink_name : "",
                    info->default_source_name ? info->default_source_name : ""};
  const bool sink_changed = now.sink != s->defaults_.sink;
  // Only the first info after connecting makes the link Ready; later ones just refresh the
  // defaults.
  const bool arrived = s->link_ == Link::Connecting;
  s->defaults_ = std::move(now);
  if (arrived) {
    s->link_ = Link::Ready;
    s->backoff_ = kFirstBackoff;
  }
  // A first connection is what every caller waits for anyway; a connection
  // that comes back, or a new default, is news to the watchers, unless one
  // of them waits in `defaults` for this very connection.
  const bool back = arrived && s->ever_ready_ && s->sink_reads_waiting_ == 0;
  s->ever_ready_ = true;
  // Example: a reconnect after an earlier Ready notifies unless a sink watcher waits in
  // `defaults`; a changed default source alone, while connected, notifies no one.
  if (back || (!arrived && sink_changed)) s->notify_watchers_locked();
  s->signal_locked();
}

void PulseServer::on_subscription(pa_context* c, pa_subscription_event_type_t type, std::uint32_t,
                                  void* self) {
  auto* s = static_cast<PulseServer*>(self);
  if (c != s->ctx_) return;
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
    s->request_server_info_locked();
}

void PulseServer::notify_watchers_locked() {
  for (const auto& fn : watchers_) fn();
}

void PulseServer::watch_default_sink(std::function<void()> fn) {
  Lock lock(*this);
  watchers_.push_back(std::move(fn));
}

std::optional<PulseDefaults> PulseServer::defaults(milliseconds timeout, Reader reader) {
  Lock lock(*this);
  // Counted only for sink watchers arriving while connecting, so `on_server_info` does not also
  // notify them of that connection.
  const bool counted = reader == Reader::SinkWatcher && link_ == Link::Connecting;
  if (counted) ++sink_reads_waiting_;
  wait_locked([&] { return link_ != Link::Connecting; }, timeout);
  if (counted) --sink_reads_waiting_;
  // Nothing is returned if the link is still connecting at the timeout or went down.
  if (link_ != Link::Ready) return std::nullopt;
  return defaults_;
}

template <class Info>
Result<Info> PulseServer::ask(const std::function<pa_operation*(pa_context*, void*)>& start,
                              const std::string& missing) {
  Lock lock(*this);
  if (link_ != Link::Ready) return err(kNotConnected);
  Query<Info> q(this);
  // The generation taken now tells a reply lost to a dropped link apart from a server that did not
  // answer.
  const std::uint64_t generation = generation_;
  pa_operation* op = start(ctx_, &q);
  if (op == nullptr) return err(error_text_locked());
  wait_locked([&] { return q.done || generation_ != generation; }, PULSE_REPLY_TIMEOUT);
  if (!q.done) pa_operation_cancel(op);  // its callback is never called after this
  pa_operation_unref(op);
  if (!q.done) return err(generation_ != generation ? kNotConnected : kNoAnswer);
  // A finished query without an entry means the server has no object of that name.
  if (!q.found) return err(missing);
  return std::move(q.info);
}

Result<std::string> PulseServer::monitor_of_sink(const std::string& sink) {
  return ask<std::string>(
      [&](pa_context* c, void* query) {
        return pa_context_get_sink_info_by_name(
            c, sink.c_str(),
            [](pa_context*, const pa_sink_info* i, int eol, void* query) {
              auto* q = static_cast<Query<std::string>*>(query);
              if (i != nullptr && i->monitor_source_name != nullptr) {
                q->found = true;
                q->info = i->monitor_source_name;
              }
              // Called for each matching entry and once more with eol set; eol is also set on
              // error, leaving `found` false.
              if (eol != 0) q->finish();
            },
            query);
      },
      "找不到输出设备 " + sink);
}

Result<PulseSourceInfo> PulseServer::source_info(const std::string& source) {
  return ask<PulseSourceInfo>(
      [&](pa_context* c, void* query) {
        return pa_context_get_source_info_by_name(
            c, source.c_str(),
            [](pa_context*, const pa_source_info* i, int eol, void* query) {
              auto* q = static_cast<Query<PulseSourceInfo>*>(query);
              if (i != nullptr) {
                q->found = true;
                q->info.index = i->index;
                q->info.name = i->name ? i->name : "";
                // The description falls back to the name.
                q->info.description = i->description ? i->description : q->info.name;
                // A source is a monitor when its monitor_of_sink index is valid.
                q->info.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
              }
              if (eol != 0) q->finish();
            },
            query);
      },
      "找不到输入设备 " + source);
}

}  // namespace vorn::platform
