/*
 * Builds both tracks' rings and hands out their ends. `writer_config` moves both consumer ends
 * into one writer start, and `sys_feed`/`mic_feed` each move one producer end into a capture feed.
 * The counters and flags are shared handles copied into every part, so the writer, the feeds and
 * the test all see the same values.
 */
#include "audio/support/session_tracks.h"

#include <utility>

namespace vorn::test {

SessionTracks::SessionTracks(std::size_t ring_capacity)
    : sys(audio::make_track_ring(ring_capacity)), mic(audio::make_track_ring(ring_capacity)) {}

audio::WriterConfig SessionTracks::writer_config(audio::EventSender events,
                                                 std::filesystem::path wal_dir,
                                                 std::optional<audio::LogKey> key) {
  // The sys track comes before the mic track. The key is passed through as given and is empty by
  // default.
  return audio::WriterConfig{std::move(events),
                             std::move(wal_dir),
                             std::move(key),
                             running,
                             paused,
                             audio::WriterTrack{std::move(sys.consumer), sys_overflow, sys_fill},
                             audio::WriterTrack{std::move(mic.consumer), mic_overflow, mic_fill}};
}

audio::TrackFeed SessionTracks::sys_feed() {
  return audio::TrackFeed{std::move(sys.producer), sys_overflow, sys_fill};
}

audio::TrackFeed SessionTracks::mic_feed() {
  return audio::TrackFeed{std::move(mic.producer), mic_overflow, mic_fill};
}

}  // namespace vorn::test
