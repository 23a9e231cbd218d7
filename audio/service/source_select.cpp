/*
 * Starts a session's capture source, picked by the exact text of `source`, and gathers what it
 * starts into one CaptureParts. The mock and file branches start paced feeder threads, while live
 * starts the microphone thread and then the system-audio tap. Each helper appends to the parts
 * passed by reference, so threads stay in start order. A thread or tap that fails to start appends
 * nothing and leaves its track without a producer.
 */
#include "audio/service/source_select.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "audio/capture/capture_failure.h"
#include "audio/capture/mic_stream.h"
#include "audio/protocol/protocol.h"
#include "audio/capture/tap_supervisor.h"
#include "audio/capture/test_sources.h"

namespace vorn::audio {

namespace {

constexpr std::string_view FILE_PREFIX = "file:";

void add_feeder(const SharedFlag& running, TrackFeed feed, Generator generator,
                const EventSender& events, CaptureParts& parts) {
  auto thread = spawn_paced_feeder(running, std::move(feed), std::move(generator),
                                   end_session_on_failure(events, running));
  if (thread) parts.threads.push_back(std::move(thread).value());
}

void start_mock(const SharedFlag& running, TrackFeed sys, TrackFeed mic, const EventSender& events,
                CaptureParts& parts) {
  add_feeder(running, std::move(sys), synth_generator(SYS_TONE_STEP, SYS_TONE_AMPLITUDE), events,
             parts);
  add_feeder(running, std::move(mic), synth_generator(MIC_TONE_STEP, MIC_TONE_AMPLITUDE), events,
             parts);
}

void start_file(const std::string& path, const SharedFlag& running, TrackFeed sys, TrackFeed mic,
                const EventSender& events, CaptureParts& parts) {
  for (WatchedThread& t : spawn_file_feeders(path, running, std::move(sys), std::move(mic), events))
    parts.threads.push_back(std::move(t));
}

// A tap farther than this from 48 kHz is resampled, and the host told so.
constexpr double RESAMPLE_TOLERANCE_HZ = 0.5;

// The TapHolder deleter casts back to SystemTap, so a holder may only be built from a `new
// SystemTap`, as start_live does.
void release_tap(void* tap) { delete static_cast<SystemTap*>(tap); }

// The microphone thread first, then the system-audio tap. A tap that does
// not start leaves the session with the microphone alone.
void start_live(const SharedFlag& running, TrackFeed sys, TrackFeed mic, const EventSender& events,
                CaptureParts& parts) {
  if (auto thread = spawn_mic_capture(events, running, std::move(mic)))
    parts.threads.push_back(std::move(thread).value());
  auto tap = SystemTap::start(std::move(sys), events);
  // The microphone thread started above stays in the parts, and the tap stays null.
  if (!tap) {
    events.send(Event::report(codes::SYSTEM_AUDIO_START_FAILED, tap.error()));
    return;
  }
  // A tap at 44100 Hz is 3900 Hz off, so it is reported with its rate and channel count; one at
  // 48000.3 Hz is not.
  if (std::abs(tap->rate() - SAMPLE_RATE) > RESAMPLE_TOLERANCE_HZ)
    events.send(
        Event::report(codes::SYSTEM_AUDIO_RESAMPLED, rate_to_u32(tap->rate()), tap->channels()));
  parts.tap = TapHolder(new SystemTap(std::move(tap).value()), release_tap);
}

}  // namespace

CaptureParts start_capture_source(const std::string& source, const SharedFlag& running,
                                  TrackFeed sys, TrackFeed mic, const EventSender& events) {
  CaptureParts parts;
  if (source == "mock") {
    start_mock(running, std::move(sys), std::move(mic), events, parts);
  } else if (source.starts_with(FILE_PREFIX)) {
    // The prefix is dropped: "file:/a.wav" passes "/a.wav", and a bare "file:" passes an empty
    // path.
    start_file(source.substr(FILE_PREFIX.size()), running, std::move(sys), std::move(mic), events,
               parts);
  } else if (source == "live") {
    start_live(running, std::move(sys), std::move(mic), events, parts);
  } else {
    events.send(Event::report(codes::UNSUPPORTED_SOURCE, source));
  }
  return parts;
}

}  // namespace vorn::audio
