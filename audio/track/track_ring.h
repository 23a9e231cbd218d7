// Track ring: carries one track's mono 16-bit samples from a capture source
// to the writer thread without blocking either side.
//
// Threading: single producer, single consumer. The `RingProducer` belongs to
// exactly one capture thread at a time (or a real-time callback), the
// `RingConsumer` to the writer thread. Both ends are move-only; the shared
// storage lives until both ends are gone, so a capture thread abandoned by a
// stop keeps a valid (if unread) ring.
//
// Real-time rule: `RingProducer::push`, `push_some`, `push_or_count` and
// `SampleBatch` never lock,
// allocate, wait or do I/O. A full ring fails the push at once; nothing is
// overwritten. Allocation happens only in `make_track_ring`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/base/track_format.h"

namespace vorn::audio {

// Samples per ring: 4 s of a track, the budget for a writer stalled in a sync.
inline constexpr std::size_t RING_CAPACITY = 4 * SAMPLE_RATE;
static_assert(RING_CAPACITY == 192000);

// Samples that did not fit into a track's ring. Producers add 1 per dropped
// sample; the writer reads and resets it with exchange(0). Shared by both
// sides for the session, hence held through a shared pointer.
using OverflowCounter = std::atomic<std::uint64_t>;
using SharedOverflow = std::shared_ptr<OverflowCounter>;

SharedOverflow make_overflow_counter();

// The silence a live capture source owes its track for time it could not
// capture (track_timeline.h). Shared by the source and the writer for the
// session.
struct TrackFill {
  // Outages between two streams, in samples: the source adds; the writer
  // takes it with exchange(0) and appends that much silence where it
  // notices it.
  std::atomic<std::uint64_t> outage{0};
  // The lead-in: silence in front of the track's first audio for the time
  // from the session's start (`origin_ns`, monotonic nanoseconds, the
  // writer's clock) to that audio. `lead_ready` (release) comes with the
  // first audio; `lead_samples` is the estimate, which may still shrink
  // until `lead_settled` (release), and is final from then on. The writer
  // puts it in front of the track, less the time the session was paused.
  std::atomic<std::int64_t> origin_ns{0};
  std::atomic<std::uint64_t> lead_samples{0};
  std::atomic<bool> lead_ready{false};
  std::atomic<bool> lead_settled{false};
};
using SharedFill = std::shared_ptr<TrackFill>;

SharedFill make_fill_counter();

// Shared storage of one ring; reached only through its two ends.
class TrackRing;
struct TrackRingEnds;

// A new empty ring holding up to `capacity` samples (at least 1). The only
// allocation of a ring; done at session start.
TrackRingEnds make_track_ring(std::size_t capacity = RING_CAPACITY);

class RingProducer {
 public:
  RingProducer() = default;  // an empty (released) end
  RingProducer(RingProducer&&) noexcept = default;
  RingProducer& operator=(RingProducer&&) noexcept = default;
  RingProducer(const RingProducer&) = delete;
  RingProducer& operator=(const RingProducer&) = delete;

  // Stores `sample`; false when the ring is full (the sample is not stored).
  // Precondition: the end is not empty.
  bool push(std::int16_t sample);

  // Stores the longest prefix of `samples` that fits, in order, and
  // returns its length: what `push` one by one would store while the
  // consumer takes nothing meanwhile. Precondition: the end is not empty.
  std::size_t push_some(std::span<const std::int16_t> samples);

  explicit operator bool() const { return ring_ != nullptr; }

 private:
  friend TrackRingEnds make_track_ring(std::size_t capacity);
  explicit RingProducer(std::shared_ptr<TrackRing> ring);

  // Owned by the producer thread.
  std::shared_ptr<TrackRing> ring_;
  std::size_t cached_tail_ = 0;  // last seen consumer position
};

class RingConsumer {
 public:
  RingConsumer() = default;  // an empty (released) end
  RingConsumer(RingConsumer&&) noexcept = default;
  RingConsumer& operator=(RingConsumer&&) noexcept = default;
  RingConsumer(const RingConsumer&) = delete;
  RingConsumer& operator=(const RingConsumer&) = delete;

  // Takes the oldest sample into `out`; false when the ring is empty.
  // Precondition: the end is not empty.
  bool pop(std::int16_t& out);

  // Takes up to out.size() oldest samples in order; returns how many.
  std::size_t pop_into(std::span<std::int16_t> out);

  explicit operator bool() const { return ring_ != nullptr; }

 private:
  friend TrackRingEnds make_track_ring(std::size_t capacity);
  explicit RingConsumer(std::shared_ptr<TrackRing> ring);

  // Owned by the consumer thread.
  std::shared_ptr<TrackRing> ring_;
  std::size_t cached_head_ = 0;  // last seen producer position
};

struct TrackRingEnds {
  RingProducer producer;
  RingConsumer consumer;
};

// One track's producer side, as session start hands it to a capture
// source: the ring's producer end and the counters the writer reads. A feed
// built without a fill counter gets one of its own, which nobody reads.
struct TrackFeed {
  RingProducer producer;
  SharedOverflow overflow;
  SharedFill fill = make_fill_counter();
};

// The ring push every producer uses: store the sample, or drop it and count
// it in `overflow`. Real-time safe.
inline void push_or_count(RingProducer& producer, OverflowCounter& overflow,
                          std::int16_t sample) {
  if (!producer.push(sample)) overflow.fetch_add(1, std::memory_order_relaxed);
}

// The same for a run of samples: those that fit are stored, the rest
// dropped and counted. Real-time safe.
inline void push_or_count(RingProducer& producer, OverflowCounter& overflow,
                          std::span<const std::int16_t> samples) {
  const std::size_t stored = producer.push_some(samples);
  if (stored < samples.size())
    overflow.fetch_add(samples.size() - stored, std::memory_order_relaxed);
}

// Gathers a producer's samples into runs of up to 256 and pushes each run
// with one ring update: the sinks produce samples one at a time, and one
// atomic publication per sample costs more than the conversion itself.
// Lives on the producer's stack for one buffer; `flush` pushes the rest.
class SampleBatch {
 public:
  SampleBatch(RingProducer& producer, OverflowCounter& overflow)
      : producer_(producer), overflow_(overflow) {}
  SampleBatch(const SampleBatch&) = delete;
  SampleBatch& operator=(const SampleBatch&) = delete;
  ~SampleBatch() { flush(); }

  void add(std::int16_t sample) {
    run_[size_++] = sample;
    if (size_ == kRun) flush();
  }
  void flush() {
    if (size_ == 0) return;
    push_or_count(producer_, overflow_, std::span<const std::int16_t>(run_, size_));
    added_ += size_;
    size_ = 0;
  }
  // Samples added so far, stored or dropped.
  std::uint64_t added() const { return added_ + size_; }

 private:
  static constexpr std::size_t kRun = 256;
  RingProducer& producer_;
  OverflowCounter& overflow_;
  std::int16_t run_[kRun];
  std::size_t size_ = 0;
  std::uint64_t added_ = 0;
};

}  // namespace vorn::audio
