// The writer thread: the single consumer of both track rings and the only
// writer of the log during a session.
//
// Every 10 ms it drains the "sys" and "mic" rings into per-track buffers,
// pads every sample the capture side had to drop with a silent one, puts in
// the silence a live source owes for a capture outage and, in front of a
// live track, for the time before its first audio (so a track's length in
// the log stays true to the time captured and both tracks begin at the
// session's start; paused time is left out of both), cuts 5-second
// segments into the track's SegmentedWal and reports through the event
// channel: "segment" per segment, "level" every 100 ms, warnings for tracks
// that stay stalled or silent for 20 s and for dropped samples, "wal_init"
// and "wal_write" errors, and at the end "stopped" with the totals. While
// paused it keeps draining and measuring but adds nothing to the log.
//
// Threading: everything here is owned by the writer thread, which takes no
// lock. It reads the running and paused flags (atomic, written by the main
// thread) and exchanges the overflow counters (atomic, shared with the
// producers) and the fill counters. Segment writes, syncs included, block
// this thread; the rings absorb 4 s of capture meanwhile. A lead-in's time
// is compared with the writer's clock: both are the monotonic clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/base/clock.h"
#include "audio/base/shared_flag.h"
#include "audio/base/track_format.h"
#include "audio/protocol/event_channel.h"
#include "audio/log/key_store.h"
#include "audio/track/track_ring.h"
#include "audio/log/segmented_wal.h"
#include "audio/base/watched_thread.h"

namespace vorn::audio {

// Seconds without audible input before a track is reported.
inline constexpr std::uint64_t FAULT_THRESHOLD_SECS = 20;
inline constexpr std::chrono::milliseconds WRITER_CYCLE{10};
inline constexpr std::chrono::milliseconds LEVEL_INTERVAL{100};


// The consumer side of one track. `fill` is the silence a live source owes
// the track for capture outages and a late first audio (track_ring.h); a
// track built without one gets its own, which nobody adds to.
struct WriterTrack {
  RingConsumer ring;
  SharedOverflow overflow;
  SharedFill fill = make_fill_counter();
};

// Everything the writer thread is handed at its start (all moved in).
struct WriterConfig {
  EventSender events;
  std::filesystem::path wal_dir;
  std::optional<LogKey> key;  // none: plain segments
  SharedFlag running;
  SharedFlag paused;
  WriterTrack sys;
  WriterTrack mic;
};

// Segments and plain PCM bytes appended successfully, both tracks together.
struct WriterTotals {
  std::uint64_t segments = 0;
  std::uint64_t bytes = 0;
};

// One track's current fault episode: time without audible samples, whether
// samples arrived that were all zero, whether it has been reported.
struct TrackFault {
  std::uint64_t fault_ms = 0;
  bool saw_zero = false;
  bool warned = false;

  // Applies one level tick; true when the episode's warning is due now.
  bool on_tick(std::uint64_t sample_count, float level, std::uint64_t elapsed_ms);
};

// RMS of the tick's samples relative to full scale (1/32768), at most 1.0;
// 0.0 for no samples.
float rms_level(double sum_sq, std::uint64_t sample_count);

// The stall or zero-fill warning of a track; any name but SYS_TRACK is the mic.
const EventCode& fault_warning(std::string_view track, bool saw_zero);

// One track's run of failed appends. A full disk fails every cycle; the
// host hears of it once, and again only when the error text changes. The
// episode ends with the next successful append.
struct WriteEpisode {
  bool failing = false;
  std::string reported;  // text of the last "wal_write" sent in this episode

  // Records a failure; true when its "wal_write" is to be sent.
  bool on_failure(const std::string& text);
  void on_success() { failing = false; }
};

// Appends every complete `segment_bytes` chunk at the front of `buffer`,
// sending a "segment" event each. On a failed append the chunk stays in
// front of the buffer, "wal_write" is sent when `episode` says so, and the
// rest waits for the next call.
void flush_full_segments(SegmentedWal& wal, std::vector<std::uint8_t>& buffer,
                         std::size_t segment_bytes, const EventSender& events,
                         WriterTotals& totals, WriteEpisode& episode);

// Writes whatever remains in `buffer` as the track's last segments: a
// backlog left by failed appends goes out as ordinary SEGMENT_BYTES
// segments, the rest as the tail, whose duration is bytes * 1000 / BYTES_PER_SECOND ms.
// This is the last chance for the audio, so a failed piece is written once
// more, into a fresh file (a failed append leaves none behind); a second
// failure gives up the piece and all after it ("wal_write" when `episode`
// says so). The buffer is emptied either way.
void flush_tail(SegmentedWal& wal, std::vector<std::uint8_t>& buffer, const EventSender& events,
                WriterTotals& totals, WriteEpisode& episode);

// The writer thread's body, on the calling thread, until the running flag
// is found cleared; then the final drain, the tails and "stopped".
void run_writer(WriterConfig config, const Clock& clock);

// Starts run_writer on a new, unnamed thread.
Result<WatchedThread> spawn_writer(WriterConfig config, Clock clock = Clock::monotonic());

}  // namespace vorn::audio
