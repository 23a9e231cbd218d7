// Both tracks of one session as the service's start builds them: each
// track's ring, overflow counter and fill counter, and the session's running
// and paused flags. Tests hand the producer ends to a capture source and the
// consumer ends to the writer, as the service does.
//
// Threading: built and handed out on the test's thread; the parts handed out
// follow their own rules (track_ring.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "audio/base/shared_flag.h"
#include "audio/log/key_store.h"
#include "audio/protocol/event_channel.h"
#include "audio/track/track_ring.h"
#include "audio/writer/writer.h"

namespace vorn::test {

struct SessionTracks {
  // Two empty rings of `ring_capacity` samples; running, not paused.
  explicit SessionTracks(std::size_t ring_capacity = audio::RING_CAPACITY);

  audio::TrackRingEnds sys;
  audio::TrackRingEnds mic;
  audio::SharedOverflow sys_overflow = audio::make_overflow_counter();
  audio::SharedOverflow mic_overflow = audio::make_overflow_counter();
  audio::SharedFill sys_fill = audio::make_fill_counter();
  audio::SharedFill mic_fill = audio::make_fill_counter();
  audio::SharedFlag running = audio::make_shared_flag(true);
  audio::SharedFlag paused = audio::make_shared_flag(false);

  // The writer's start over both consumer ends, which it takes: call once.
  audio::WriterConfig writer_config(audio::EventSender events, std::filesystem::path wal_dir,
                                    std::optional<audio::LogKey> key = std::nullopt);
  // A capture source's feed over a producer end, which it takes: once each.
  audio::TrackFeed sys_feed();
  audio::TrackFeed mic_feed();
};

}  // namespace vorn::test
