// Microphone stream: feeds the "mic" track from the default input device.
// The microphone thread opens an input stream on whatever is the default
// input device now, converts and resamples every buffer into the ring
// through one `MicSink` per session, watches the stream for errors and, when
// anything fails, reports the failure once per streak, waits with a growing
// back-off (500, 1000, 2000, 4000, then 5000 ms) and tries again for as long
// as the session runs.
//
// Threading: the microphone thread runs the loop, each attempt and the
// supervision; it alone reads the running flag and is the only thread that
// takes the sink lock with a blocking lock. `on_mic_data` runs on the input
// layer's real-time thread; `on_mic_stream_error` on any thread of the layer.
//
// Real-time rule: `on_mic_data` never blocks, allocates or does I/O: it
// tries the sink lock once and drops the whole buffer (uncounted) when the
// lock is held. Buffer lengths vary from call to call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "audio/base/shared_flag.h"
#include "audio/base/clock.h"
#include "audio/track/mic_sink.h"
#include "audio/protocol/event_channel.h"
#include "audio/protocol/event_codes.h"
#include "audio/platform/input_stream.h"
#include "audio/track/track_ring.h"
#include "audio/base/watched_thread.h"

namespace vorn::audio {

inline constexpr std::chrono::milliseconds MIC_BACKOFF_START{500};
inline constexpr std::chrono::milliseconds MIC_BACKOFF_MAX{5000};
inline constexpr std::chrono::milliseconds MIC_WAIT_STEP{50};       // sleep while backing off
inline constexpr std::chrono::milliseconds MIC_SUPERVISE_POLL{100};  // sleep while streaming

// Name used in messages when the device's name cannot be read; the attempt
// goes on with it.
inline constexpr const char* MIC_UNKNOWN_DEVICE = "未知设备";

// The session's one MicSink, shared with the data callback of every stream
// the thread opens: the resampler's ratio and position carry over.
struct LockedMicSink {
  LockedMicSink(RingProducer producer, SharedOverflow overflow,
                SharedFill fill = make_fill_counter(), Clock clock = Clock::monotonic())
      : sink(std::move(producer), std::move(overflow), std::move(fill), std::move(clock)) {}
  std::mutex lock;  // the callback only tries it
  MicSink sink;     // touched only under `lock`
};
using SharedMicSink = std::shared_ptr<LockedMicSink>;

// The error state of one stream, shared by the attempt and the stream's
// error callback. The text is written before the flag is raised.
struct StreamFault {
  std::atomic<bool> failed{false};
  std::mutex lock;   // guards `text`
  std::string text;  // the latest error's text
};

// Why an attempt ended: a warning of the mic_* family and its message.
struct MicFailure {
  const EventCode* code = nullptr;
  std::string message;
};

// What the microphone thread runs on. Tests swap in a scripted input layer
// and a fake clock.
struct MicEnv {
  platform::InputHost* host = &platform::default_input_host();
  Clock clock = Clock::monotonic();
};

// Starts the (unnamed) microphone thread, which owns `events`, `running`
// and the mic track's producer end and counter from then on. Ends within
// about 100 ms after `running` is cleared, sending nothing at the end.
// Fails only when the system cannot create a thread (everything moved in is
// then released).
Result<WatchedThread> spawn_mic_capture(EventSender events, SharedFlag running, TrackFeed mic,
                                        MicEnv env = {});

// The thread's loop, on the calling thread: attempts, one warning per
// failure streak, back-off waits. Returns once `running` is false.
void run_mic_capture(EventSender events, SharedFlag running, TrackFeed mic, MicEnv env = {});

// One attempt: opens and plays a stream on the current default input device
// and supervises it every 100 ms. Returns nothing after `running` became
// false while the stream ran; otherwise the failure. The track is owed
// silence for the time no stream delivered, up to the new stream's start,
// and from the session's start to its first audio (track_timeline.h).
// After a reported failure the microphone counts as recovered when a
// stream starts on a track that had recorded, and once the first audio has
// arrived on one that never had (when its lead-in has settled, about half
// a second later, or at once should that stream fail): then it
// clears `failure_reported` and sends "mic_stream_recovered" with
// "filledMs", the silence put in since the last recovery or the lead-in.
// Sends "mic_sample_rate_mismatch" when the device's rate changes the
// resampling ratio and is not 48000. Whatever the attempt built is
// released before it returns.
std::optional<MicFailure> mic_stream_once(const SharedMicSink& sink, const SharedFlag& running,
                                          const EventSender& events, bool& failure_reported,
                                          const MicEnv& env);

// Data callback: one buffer of interleaved samples of type T (int8_t,
// uint8_t, int16_t, uint16_t, int32_t, float or double) from a stream of
// `channels` channels.
template <class T>
void on_mic_data(LockedMicSink& shared, std::span<const T> buffer, std::uint32_t channels) {
  std::unique_lock held(shared.lock, std::try_to_lock);
  if (!held) return;  // the thread is setting the ratio: drop this buffer
  shared.sink.push_frames(buffer, channels);
}

// Error callback: stores the error's message (or its kind's text when it
// has none), then raises the flag. A later error replaces the text.
void on_mic_stream_error(StreamFault& fault, const platform::StreamError& error);

}  // namespace vorn::audio
