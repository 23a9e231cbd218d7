#include "audio/writer/writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <span>
#include <string>

namespace vorn::audio {

namespace {

using std::chrono::nanoseconds;

constexpr std::size_t DRAIN_CHUNK = 2048;  // samples popped per ring call

// The stretches whose audio the writer discarded because the session was
// paused, in the writer's clock. A paused cycle discards what was captured
// since the cycle before, so a stretch runs from the last cycle that kept
// audio to the last paused one (open while the pause lasts).
class PausedStretches {
 public:
  explicit PausedStretches(nanoseconds start) : last_cycle_(start) {}

  // A cycle at `at` that found the session `paused`.
  void cycle(nanoseconds at, bool paused) {
    if (paused && !open_) {
      open_ = true;
      open_from_ = last_cycle_;
    } else if (!paused && open_) {
      open_ = false;
      closed_.emplace_back(open_from_, last_cycle_);
    }
    last_cycle_ = at;
  }

  // How much of the time before `t` was paused.
  nanoseconds before(nanoseconds t) const {
    nanoseconds sum{0};
    auto add = [&](nanoseconds from, nanoseconds to) {
      if (t > from) sum += std::min(to, t) - from;
    };
    for (const auto& [from, to] : closed_) add(from, to);
    if (open_) add(open_from_, t);
    return sum;
  }

 private:
  nanoseconds last_cycle_;
  bool open_ = false;
  nanoseconds open_from_{0};
  std::vector<std::pair<nanoseconds, nanoseconds>> closed_;
};

Event segment_event(const SegmentInfo& info, std::uint64_t duration_ms) {
  return Event::now(Event::Segment{info.seq, info.bytes, info.path, duration_ms, true});
}

void appended(const SegmentInfo& info, WriterTotals& totals) {
  totals.bytes += info.bytes;
  totals.segments += 1;
}

// One track as the writer thread keeps it.
struct TrackState {
  std::string_view name;
  WriterTrack input;
  std::optional<SegmentedWal> wal;
  std::vector<std::uint8_t> buffer;  // pending PCM and padding, segments cut from the front
  // Since the last level tick.
  double sum_sq = 0.0;
  std::uint64_t sample_count = 0;
  std::uint64_t overrun_pending = 0;
  TrackFault fault;
  WriteEpisode episode;
  bool lead_in_taken = false;
  bool segment_cut = false;  // a segment went out: the buffer's front is no longer the track's

  // Pops everything queued; measures it, and keeps it unless `discard`.
  void drain(bool discard) {
    std::array<std::int16_t, DRAIN_CHUNK> chunk;
    for (;;) {
      const std::size_t n = input.ring.pop_into(chunk);
      if (n == 0) return;
      double sq = 0.0;
      for (std::size_t i = 0; i < n; ++i) sq += static_cast<double>(chunk[i]) * chunk[i];
      sum_sq += sq;
      sample_count += n;
      if (discard) continue;
      const std::size_t at = buffer.size();
      buffer.resize(at + 2 * n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto u = static_cast<std::uint16_t>(chunk[i]);
        buffer[at + 2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        buffer[at + 2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
      }
    }
  }

  // Appends the silence owed for capture outages (none while paused: the
  // log skips paused time on both tracks alike).
  void put_fill(bool discard) {
    const std::uint64_t owed = input.fill->outage.exchange(0);
    if (!discard) buffer.resize(buffer.size() + 2 * owed, 0);
  }

  // Once a live track's first audio is in and its lead-in has settled:
  // silence in front of it for the time from the session's start to that
  // audio, less what of it was paused, so the track begins where the
  // session did. The buffer's front is the first audio kept: everything
  // else in it (audio, padding, outage silence) came after. `now` takes
  // the estimate as it stands (the final drain), and so does a buffer about
  // to give its first segment.
  void put_lead_in(const PausedStretches& paused, bool now) {
    const TrackFill& fill = *input.fill;
    if (lead_in_taken || !fill.lead_ready.load(std::memory_order_acquire)) return;
    if (!now && !fill.lead_settled.load(std::memory_order_acquire) && buffer.size() < SEGMENT_BYTES)
      return;
    lead_in_taken = true;
    const std::uint64_t owed = fill.lead_samples.load(std::memory_order_relaxed);
    const nanoseconds until = nanoseconds(fill.origin_ns.load(std::memory_order_relaxed) +
                                          ns_of_samples(owed));
    const auto cut = static_cast<std::uint64_t>(samples_in_ns(paused.before(until).count()));
    const std::uint64_t n = owed > cut ? owed - cut : 0;
    // Should a segment have gone out before it, it goes in where noticed.
    const std::size_t at = segment_cut ? buffer.size() : 0;
    buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(at), 2 * n, 0);
  }

  void reset_tick() {
    sum_sq = 0.0;
    sample_count = 0;
    overrun_pending = 0;
  }
};

std::uint64_t whole_ms(nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1000000u;
}

class WriterLoop {
 public:
  WriterLoop(WriterConfig& config, const Clock& clock)
      : events_(std::move(config.events)),
        running_(std::move(config.running)),
        paused_flag_(std::move(config.paused)),
        clock_(clock) {
    sys_.name = SYS_TRACK;
    sys_.input = std::move(config.sys);
    mic_.name = MIC_TRACK;
    mic_.input = std::move(config.mic);
  }

  // Opens both logs; "wal_init" and false when either cannot be created
  // (the mic log is not tried after the sys log failed). The key is wiped
  // here either way: the ciphers keep their own schedule.
  bool open(const std::filesystem::path& wal_dir, std::optional<LogKey>& key) {
    const LogKey* k = key ? &*key : nullptr;
    const bool ok = open_track(sys_, wal_dir, k) && open_track(mic_, wal_dir, k);
    key.reset();
    if (!ok) return false;
    for (TrackState* t : {&sys_, &mic_}) t->buffer.reserve(SEGMENT_BYTES);
    last_tick_ = clock_.now();
    paused_.emplace(last_tick_);
    return true;
  }

  // A failure (say an allocation) ends the session like a stop: the host
  // hears why, capture ends, and what can still be written is, before
  // "stopped" goes out as always.
  void run() {
    try {
      while (running_->load(std::memory_order_relaxed)) {
        cycle();
        clock_.sleep_for(WRITER_CYCLE);
      }
    } catch (const std::exception& e) {
      failed(e.what());
    } catch (...) {
      failed("unknown exception");
    }
    try {
      finish();
    } catch (...) {
      events_.send(Event::now(Event::Stopped{totals_.segments, totals_.bytes}));
    }
  }

 private:
  bool open_track(TrackState& t, const std::filesystem::path& wal_dir,
                  const LogKey* key) {
    auto wal = SegmentedWal::open(wal_dir, t.name, key);
    if (!wal) {
      events_.send(Event::report(codes::WAL_INIT, wal.error()));
      return false;
    }
    t.wal.emplace(std::move(wal).value());
    return true;
  }

  void failed(const std::string& what) {
    events_.send(Event::report(codes::WRITER_FAILED, what));
    running_->store(false);
  }

  void cycle() {
    const bool paused = paused_flag_->load(std::memory_order_relaxed);
    // Needed only until both tracks have their lead-in.
    if (!sys_.lead_in_taken || !mic_.lead_in_taken) paused_->cycle(clock_.now(), paused);
    sys_.drain(paused);
    mic_.drain(paused);
    const std::uint64_t o_sys = sys_.input.overflow->exchange(0);
    const std::uint64_t o_mic = mic_.input.overflow->exchange(0);
    if (!paused) {
      // One silent sample per dropped one, where the loss was noticed.
      sys_.buffer.resize(sys_.buffer.size() + 2 * o_sys, 0);
      mic_.buffer.resize(mic_.buffer.size() + 2 * o_mic, 0);
    }
    // The silence owed for an outage follows what the track delivered
    // before it: the new stream starts only after the fill was added, long
    // after this cycle's drain could have begun on its samples.
    sys_.put_fill(paused);
    mic_.put_fill(paused);
    sys_.put_lead_in(*paused_, false);
    mic_.put_lead_in(*paused_, false);
    flush_full(sys_);
    flush_full(mic_);
    const nanoseconds elapsed = clock_.now() - last_tick_;
    sys_.overrun_pending += o_sys;
    mic_.overrun_pending += o_mic;
    if (elapsed >= LEVEL_INTERVAL) level_tick(elapsed);
  }

  void flush_full(TrackState& t) {
    const std::size_t before = t.buffer.size();
    flush_full_segments(*t.wal, t.buffer, SEGMENT_BYTES, events_, totals_, t.episode);
    if (t.buffer.size() < before) t.segment_cut = true;
  }

  void level_tick(nanoseconds elapsed) {
    last_tick_ = clock_.now();
    const float sys_level = rms_level(sys_.sum_sq, sys_.sample_count);
    const float mic_level = rms_level(mic_.sum_sq, mic_.sample_count);
    events_.send(Event::now(Event::Level{sys_level, mic_level}));
    const std::uint64_t elapsed_ms = whole_ms(elapsed);
    fault_tick(sys_, sys_level, elapsed_ms);
    fault_tick(mic_, mic_level, elapsed_ms);
    for (TrackState* t : {&sys_, &mic_}) {
      if (t->overrun_pending > 0)
        events_.send(Event::report(codes::CAPTURE_OVERRUN, t->name, t->overrun_pending));
    }
    sys_.reset_tick();
    mic_.reset_tick();
  }

  void fault_tick(TrackState& t, float level, std::uint64_t elapsed_ms) {
    if (t.fault.on_tick(t.sample_count, level, elapsed_ms))
      events_.send(Event::report(fault_warning(t.name, t.fault.saw_zero), FAULT_THRESHOLD_SECS));
  }

  // Whatever the paused flag says, what reached the rings is kept; drops
  // since the last cycle are neither padded nor reported. Silence owed for
  // an outage or a late first audio is put in, so a stream that resumed or
  // began just before the stop keeps its place.
  void finish() {
    sys_.drain(false);
    mic_.drain(false);
    sys_.put_fill(false);
    mic_.put_fill(false);
    sys_.put_lead_in(*paused_, true);
    mic_.put_lead_in(*paused_, true);
    flush_full(sys_);
    flush_full(mic_);
    flush_tail(*sys_.wal, sys_.buffer, events_, totals_, sys_.episode);
    flush_tail(*mic_.wal, mic_.buffer, events_, totals_, mic_.episode);
    events_.send(Event::now(Event::Stopped{totals_.segments, totals_.bytes}));
  }

  EventSender events_;
  SharedFlag running_;
  SharedFlag paused_flag_;
  Clock clock_;
  std::optional<PausedStretches> paused_;  // from open() on
  TrackState sys_;
  TrackState mic_;
  WriterTotals totals_;
  nanoseconds last_tick_{0};
};

}  // namespace

bool TrackFault::on_tick(std::uint64_t sample_count, float level, std::uint64_t elapsed_ms) {
  if (sample_count > 0 && level != 0.0f) {
    // Audible samples end the episode.
    fault_ms = 0;
    saw_zero = false;
    warned = false;
    return false;
  }
  if (sample_count > 0) saw_zero = true;
  fault_ms += elapsed_ms;
  if (fault_ms >= FAULT_THRESHOLD_SECS * 1000 && !warned) {
    warned = true;
    return true;
  }
  return false;
}

float rms_level(double sum_sq, std::uint64_t sample_count) {
  if (sample_count == 0) return 0.0f;
  const double rms = std::sqrt(sum_sq / static_cast<double>(sample_count)) * 0.000030517578125;
  return static_cast<float>(std::min(rms, 1.0));
}

const EventCode& fault_warning(std::string_view track, bool saw_zero) {
  if (track == SYS_TRACK) return saw_zero ? codes::SYSTEM_AUDIO_ZERO_FILL : codes::SYSTEM_AUDIO_STALLED;
  return saw_zero ? codes::MIC_AUDIO_ZERO_FILL : codes::MIC_CAPTURE_STALLED;
}

bool WriteEpisode::on_failure(const std::string& text) {
  const bool news = !failing || text != reported;
  failing = true;
  if (news) reported = text;
  return news;
}

namespace {

// Reports one append: a failure once per episode, a success as a segment
// (a full one lasts 5 s, a tail its bytes' worth). False when it failed.
bool report_append(const Result<SegmentInfo>& info, bool full, const EventSender& events,
                   WriterTotals& totals, WriteEpisode& episode) {
  if (!info) {
    if (episode.on_failure(info.error())) events.send(Event::report(codes::WAL_WRITE, info.error()));
    return false;
  }
  episode.on_success();
  appended(*info, totals);
  events.send(segment_event(*info, full ? SEGMENT_DURATION_MS : info->bytes * 1000 / BYTES_PER_SECOND));
  return true;
}

}  // namespace

void flush_full_segments(SegmentedWal& wal, std::vector<std::uint8_t>& buffer,
                         std::size_t segment_bytes, const EventSender& events,
                         WriterTotals& totals, WriteEpisode& episode) {
  // Cut by offset and move the remainder to the front once, so a long
  // backlog after a full disk is not shifted once per segment.
  std::size_t cut = 0;
  while (buffer.size() - cut >= segment_bytes) {
    auto info = wal.append_segment(std::span(buffer).subspan(cut, segment_bytes));
    if (!report_append(info, true, events, totals, episode)) break;
    cut += segment_bytes;
  }
  if (cut > 0) buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(cut));
}

void flush_tail(SegmentedWal& wal, std::vector<std::uint8_t>& buffer, const EventSender& events,
                WriterTotals& totals, WriteEpisode& episode) {
  const std::span<const std::uint8_t> rest(buffer);
  for (std::size_t at = 0; at < rest.size();) {
    const auto piece = rest.subspan(at, std::min(SEGMENT_BYTES, rest.size() - at));
    auto info = wal.append_segment(piece);
    if (!info) info = wal.append_segment(piece);
    if (!report_append(info, false, events, totals, episode)) break;
    at += piece.size();
  }
  buffer.clear();
}

void run_writer(WriterConfig config, const Clock& clock) {
  WriterLoop loop(config, clock);
  if (!loop.open(config.wal_dir, config.key)) return;
  loop.run();
}

Result<WatchedThread> spawn_writer(WriterConfig config, Clock clock) {
  return WatchedThread::spawn([config = std::move(config), clock = std::move(clock)]() mutable {
    run_writer(std::move(config), clock);
  });
}

}  // namespace vorn::audio
