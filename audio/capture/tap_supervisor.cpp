#include "audio/capture/tap_supervisor.h"
#include "audio/capture/tap_supervisor_internal.h"

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "audio/protocol/protocol.h"
#include "audio/capture/tap_module.h"
#include "audio/track/track_ring.h"
#include "common/errno_text.h"
#include "common/utf8.h"

namespace vorn::audio {

std::atomic<bool> DEVICE_CHANGED{false};

namespace {

using Nanos = std::chrono::nanoseconds;

// Linux thread names hold 15 bytes and a terminator.
constexpr std::size_t kThreadNameMax = 15;
// `retry_at` when no failed rebuild waits for a retry.
constexpr Nanos kNoRetry = Nanos::max();

void store_ratio(TapSink& sink, double rate) { sink.resampler.set_ratio(tap_ratio(rate)); }

// Stops the tap and starts it again on the current default output device
// with the same sink, so its ring, counters and resampler position carry
// on. The time in which no tap delivered becomes silence on the track, the
// time of a failed start included; the warning of the start that succeeds
// tells how much was put in since the last one, when the track had recorded
// before (else the new tap brings its first audio, and the lead-in, which
// no warning carries: the rebuild is reported before the lead-in has
// settled, even when the tap delivered within its start).
void rebuild(TapSink& sink, const EventSender& events, Nanos& retry_at, const Clock& clock) {
  vorn_systap_stop();
  sink.timeline.fill_to_now();  // nothing delivers until the start below
  auto format = shim_start(&sink);
  if (format) {
    store_ratio(sink, format->rate);
    const std::optional<std::uint64_t> filled_ms = sink.timeline.resumed();
    events.send(Event::recovered(codes::SYSTEM_AUDIO_DEVICE_CHANGED, filled_ms,
                                 rate_to_u32(format->rate), format->channels));
    retry_at = kNoRetry;
    return;
  }
  retry_at = clock.now() + Nanos(REBUILD_RETRY);
  events.send(Event::report(codes::SYSTEM_AUDIO_REBUILD_FAILED, format.error()));
}

}  // namespace

// Never touches the sink after it returns.
void run_tap_supervisor(EventSender events, SharedFlag stop,
                        TapSink* sink, Clock clock) {
  Nanos retry_at = kNoRetry;  // when a failed rebuild is tried again
  while (!stop->load()) {
    clock.sleep_for(SUPERVISOR_POLL);
    if (DEVICE_CHANGED.exchange(false)) {
      // Debounce: changes arriving meanwhile are absorbed without moving the
      // deadline, so a burst gives one rebuild.
      const Nanos deadline = clock.now() + Nanos(DEVICE_CHANGE_DEBOUNCE);
      while (!stop->load() && clock.now() < deadline) {
        clock.sleep_for(SUPERVISOR_POLL);
        DEVICE_CHANGED.store(false);
      }
    } else if (clock.now() < retry_at) {
      continue;
    }
    if (stop->load()) break;  // no rebuild once stopping has begun
    rebuild(*sink, events, retry_at, clock);
  }
}

double tap_ratio(double rate) {
  return std::isfinite(rate) && rate > 0.0 ? rate / static_cast<double>(SAMPLE_RATE) : 1.0;
}

std::uint32_t rate_to_u32(double rate) {
  if (!(rate > 0.0)) return 0;  // negative, zero and NaN
  if (rate >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rate);
}

Result<TapFormat> shim_start(TapSink* sink) {
  char err[256];
  std::memset(err, 0, sizeof err);
  TapFormat format;
  const std::int32_t rc =
      vorn_systap_start(on_frames, sink, &format.rate, &format.channels, err, sizeof err);
  if (rc == 0) return format;
  return vorn::err(utf8_lossy(std::string_view(err, strnlen(err, sizeof err))));
}

void on_frames(const float* data, std::uint32_t frames, std::uint32_t channels,
               void* context) noexcept {
  if (context == nullptr || data == nullptr || frames == 0 || channels == 0) return;
  static_cast<TapSink*>(context)->push_frames(data, frames, channels);
}

void on_device_changed(std::int32_t) { DEVICE_CHANGED.store(true); }

Result<std::thread> spawn_named_thread(const std::string& name, std::function<void()> body) {
  try {
    return std::thread([name = name.substr(0, kThreadNameMax), body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    });
  } catch (const std::system_error& e) {
    return vorn::err(describe_errno(e.code().value()));
  }
}

Result<SystemTap> SystemTap::start(TrackFeed sys, EventSender events, SystemTapEnv env) {
  DEVICE_CHANGED.store(false);
  vorn_systap_set_notify(on_device_changed);  // registers the listener once per process

  auto sink = std::make_unique<TapSink>(std::move(sys.producer), std::move(sys.overflow),
                                        std::move(sys.fill), env.clock);
  auto format = shim_start(sink.get());
  if (!format) return std::move(format).take_error();  // the module left nothing running
  store_ratio(*sink, format->rate);

  SystemTap tap;
  tap.rate_ = format->rate;
  tap.channels_ = format->channels;
  tap.sink_ = std::move(sink);
  tap.stop_ = make_shared_flag(false);
  auto supervisor = env.spawn(SUPERVISOR_THREAD_NAME,
                              [events, stop = tap.stop_, sink = tap.sink_.get(),
                               clock = env.clock]() mutable {
                                run_tap_supervisor(std::move(events), std::move(stop), sink,
                                                   std::move(clock));
                              });
  if (supervisor) {
    tap.supervisor_ = std::move(supervisor).value();
  } else {
    // The tap still records; output-device changes are just not followed.
    events.send(Event::report(codes::SYSTEM_AUDIO_SUPERVISOR_FAILED, supervisor.error()));
  }
  return tap;
}

SystemTap::~SystemTap() {
  if (!sink_) return;  // moved from
  stop_->store(true);
  if (supervisor_.joinable()) supervisor_.join();
  vorn_systap_stop();  // the frames callback is done with the sink after this
  sink_.reset();
}

}  // namespace vorn::audio
