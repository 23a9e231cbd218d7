#include "audio/capture/mic_stream.h"

#include "audio/capture/capture_failure.h"

#include <algorithm>
#include <utility>

#include "audio/protocol/protocol.h"
#include "common/text.h"

namespace vorn::audio {

namespace {

using platform::InputBuffer;
using platform::SampleFormat;

template <class... Args>
std::optional<MicFailure> failure(const EventCode& code, const Args&... args) {
  return MicFailure{&code, vorn::fill(code.message, args...)};
}

void send_warning(const EventSender& events, const MicFailure& f) {
  events.send(Event::now(Event::Warning{std::string(f.code->code), f.message}));
}

template <class T>
platform::InputDataFn data_callback(SharedMicSink sink, SampleFormat format,
                                    std::uint32_t channels) {
  return [sink = std::move(sink), format, channels](const InputBuffer& b) {
    if (b.format != format || b.data == nullptr) return;  // not what the stream was built for
    on_mic_data<T>(*sink, std::span<const T>(static_cast<const T*>(b.data), b.samples), channels);
  };
}

// The data callback for a stream of `format`; none for a format the sink
// does not convert.
std::optional<platform::InputDataFn> data_callback_for(SampleFormat format,
                                                       const SharedMicSink& sink,
                                                       std::uint32_t channels) {
  switch (format) {
    case SampleFormat::I8: return data_callback<std::int8_t>(sink, format, channels);
    case SampleFormat::I16: return data_callback<std::int16_t>(sink, format, channels);
    case SampleFormat::I32: return data_callback<std::int32_t>(sink, format, channels);
    case SampleFormat::U8: return data_callback<std::uint8_t>(sink, format, channels);
    case SampleFormat::U16: return data_callback<std::uint16_t>(sink, format, channels);
    case SampleFormat::F32: return data_callback<float>(sink, format, channels);
    case SampleFormat::F64: return data_callback<double>(sink, format, channels);
    default: return std::nullopt;
  }
}

// 48000 when the device offers it in the default's sample format, so no
// resampling is needed; otherwise (also when the list is unreadable) the
// default rate.
std::uint32_t choose_rate(platform::InputHost& host, platform::InputDevice device,
                          const platform::InputConfig& config) {
  auto ranges = host.supported_input_configs(device);
  if (ranges) {
    for (const platform::InputRange& r : *ranges)
      if (r.format == config.format && r.min_rate <= SAMPLE_RATE && r.max_rate >= SAMPLE_RATE)
        return SAMPLE_RATE;
  }
  return config.sample_rate;
}

}  // namespace

void on_mic_stream_error(StreamFault& fault, const platform::StreamError& error) {
  {
    std::lock_guard held(fault.lock);
    fault.text = error.message ? *error.message
                               : std::string(platform::stream_error_kind_text(error.kind));
  }
  fault.failed.store(true);  // after the text: the thread copies it once it sees the flag
}

std::optional<MicFailure> mic_stream_once(const SharedMicSink& sink, const SharedFlag& running,
                                          const EventSender& events, bool& failure_reported,
                                          const MicEnv& env) {
  platform::InputHost& host = *env.host;
  const auto device = host.default_input_device();
  if (!device) return failure(codes::MIC_NO_DEVICE);
  auto name_read = host.device_name(*device);
  const std::string name = name_read ? std::move(name_read).value() : MIC_UNKNOWN_DEVICE;

  const auto config = host.default_input_config(*device);
  if (!config) return failure(codes::MIC_NO_CONFIG, name, config.error());
  const std::uint32_t rate = choose_rate(host, *device, *config);

  // The warning comes once per change of device rate, not once per attempt.
  bool ratio_changed;
  {
    std::lock_guard held(sink->lock);
    const double ratio = rate == 0 ? 1.0 : static_cast<double>(rate) / SAMPLE_RATE;
    ratio_changed = sink->sink.resampler.set_ratio(ratio);
  }
  if (ratio_changed && rate != SAMPLE_RATE)
    events.send(Event::report(codes::MIC_SAMPLE_RATE_MISMATCH, rate, config->channels));

  auto fault = std::make_shared<StreamFault>();
  auto on_data = data_callback_for(config->format, sink, config->channels);
  if (!on_data)
    return failure(codes::MIC_UNSUPPORTED_FORMAT, platform::sample_format_name(config->format));
  auto stream = host.build_input_stream(
      *device, platform::StreamConfig{config->channels, rate, 0}, config->format,
      std::move(*on_data),
      [fault](const platform::StreamError& e) { on_mic_stream_error(*fault, e); });
  if (!stream) return failure(codes::MIC_BUILD_FAILED, name, stream.error());
  // No stream delivers now: the time since the last one did is silence on
  // the track. A play that fails below leaves nothing owed twice: the next
  // attempt owes only the time after this. (The timeline needs no lock.)
  TrackTimeline& timeline = sink->sink.timeline;
  timeline.fill_to_now();
  if (auto played = (*stream)->play(); !played) {
    stream->reset();
    return failure(codes::MIC_PLAY_FAILED, name, played.error());
  }

  // A track that recorded before is owed the outage, known now. For one
  // that never has, what the recovery reports is the lead-in, known once
  // it has settled after the stream's first audio: the streak ends only
  // with that audio, so a stream that fails before it delivers anything
  // goes on the same streak.
  const std::optional<std::uint64_t> outage_ms = timeline.resumed();
  auto recover_when_known = [&] {
    const std::optional<std::uint64_t> filled_ms = outage_ms ? outage_ms : timeline.lead_in_ms();
    if (!filled_ms) return;
    failure_reported = false;
    events.send(Event::recovered(codes::MIC_STREAM_RECOVERED, filled_ms, name));
  };
  for (;;) {
    if (failure_reported) recover_when_known();
    if (!running->load()) {
      stream->reset();
      return std::nullopt;
    }
    if (fault->failed.load()) {
      std::string text;
      {
        std::lock_guard held(fault->lock);
        text = fault->text;
      }
      stream->reset();
      // It did record, however briefly: that recovery comes before this
      // failure, which then opens a streak of its own.
      timeline.settle_lead_in();
      if (failure_reported) recover_when_known();
      return failure(codes::MIC_STREAM, text);
    }
    env.clock.sleep_for(MIC_SUPERVISE_POLL);
  }
}

void run_mic_capture(EventSender events, SharedFlag running, TrackFeed mic, MicEnv env) {
  auto sink = std::make_shared<LockedMicSink>(std::move(mic.producer), std::move(mic.overflow),
                                              std::move(mic.fill), env.clock);
  bool failure_reported = false;
  if (!running->load()) return;
  std::chrono::nanoseconds backoff = MIC_BACKOFF_START;
  for (;;) {
    auto failed = mic_stream_once(sink, running, events, failure_reported, env);
    if (!failed) return;
    // One report per streak; its first wait is always the shortest.
    if (!failure_reported) {
      failure_reported = true;
      send_warning(events, *failed);
      backoff = MIC_BACKOFF_START;
    }
    const auto deadline = env.clock.now() + backoff;
    while (running->load() && env.clock.now() < deadline) env.clock.sleep_for(MIC_WAIT_STEP);
    backoff = std::min<std::chrono::nanoseconds>(2 * backoff, MIC_BACKOFF_MAX);
    if (!running->load()) return;
  }
}

Result<WatchedThread> spawn_mic_capture(EventSender events, SharedFlag running, TrackFeed mic,
                                        MicEnv env) {
  WatchedThread::OnFailure on_failure = end_session_on_failure(events, running);
  return WatchedThread::spawn(
      [events = std::move(events), running = std::move(running), mic = std::move(mic),
       env = std::move(env)]() mutable {
        run_mic_capture(std::move(events), std::move(running), std::move(mic), std::move(env));
      },
      std::move(on_failure));
}

}  // namespace vorn::audio
