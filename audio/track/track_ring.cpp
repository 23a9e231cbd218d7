#include "audio/track/track_ring.h"

#include <algorithm>
#include <new>

namespace vorn::audio {

// One slot more than the capacity, so "full" (write would meet read) and
// "empty" (read equals write) stay distinguishable without a shared count.
class TrackRing {
 public:
  explicit TrackRing(std::size_t capacity)
      : slots_count(std::max<std::size_t>(capacity, 1) + 1),
        slots(new std::int16_t[slots_count]()) {}

  std::size_t next(std::size_t i) const { return i + 1 == slots_count ? 0 : i + 1; }

  // Constant after construction.
  const std::size_t slots_count;
  const std::unique_ptr<std::int16_t[]> slots;
  // Next slot to write: stored by the producer, read by the consumer.
  alignas(64) std::atomic<std::size_t> head{0};
  // Next slot to read: stored by the consumer, read by the producer.
  alignas(64) std::atomic<std::size_t> tail{0};
};

SharedOverflow make_overflow_counter() { return std::make_shared<OverflowCounter>(0); }

SharedFill make_fill_counter() { return std::make_shared<TrackFill>(); }

TrackRingEnds make_track_ring(std::size_t capacity) {
  auto ring = std::make_shared<TrackRing>(capacity);
  return TrackRingEnds{RingProducer(ring), RingConsumer(ring)};
}

RingProducer::RingProducer(std::shared_ptr<TrackRing> ring) : ring_(std::move(ring)) {}

bool RingProducer::push(std::int16_t sample) {
  TrackRing& r = *ring_;
  const std::size_t head = r.head.load(std::memory_order_relaxed);
  const std::size_t next = r.next(head);
  if (next == cached_tail_) {
    // Looks full from what we last saw; ask the consumer's side afresh.
    cached_tail_ = r.tail.load(std::memory_order_acquire);
    if (next == cached_tail_) return false;
  }
  r.slots[head] = sample;
  r.head.store(next, std::memory_order_release);
  return true;
}

std::size_t RingProducer::push_some(std::span<const std::int16_t> samples) {
  TrackRing& r = *ring_;
  std::size_t head = r.head.load(std::memory_order_relaxed);
  // Free slots: one always stays empty so that full and empty differ.
  auto room = [&] { return (cached_tail_ + r.slots_count - head - 1) % r.slots_count; };
  if (room() < samples.size()) cached_tail_ = r.tail.load(std::memory_order_acquire);
  const std::size_t n = std::min(samples.size(), room());
  std::size_t done = 0;
  while (done < n) {
    // Up to the storage end, then from its start.
    const std::size_t piece = std::min(n - done, r.slots_count - head);
    std::copy_n(samples.data() + done, piece, r.slots.get() + head);
    done += piece;
    head += piece;
    if (head == r.slots_count) head = 0;
  }
  if (n > 0) r.head.store(head, std::memory_order_release);
  return n;
}

RingConsumer::RingConsumer(std::shared_ptr<TrackRing> ring) : ring_(std::move(ring)) {}

bool RingConsumer::pop(std::int16_t& out) {
  return pop_into(std::span<std::int16_t>(&out, 1)) == 1;
}

std::size_t RingConsumer::pop_into(std::span<std::int16_t> out) {
  TrackRing& r = *ring_;
  std::size_t tail = r.tail.load(std::memory_order_relaxed);
  if (tail == cached_head_) {
    cached_head_ = r.head.load(std::memory_order_acquire);
    if (tail == cached_head_) return 0;
  }
  std::size_t taken = 0;
  while (taken < out.size() && tail != cached_head_) {
    // Copy the contiguous stretch up to the written end or the storage end.
    const std::size_t end = cached_head_ > tail ? cached_head_ : r.slots_count;
    const std::size_t n = std::min(end - tail, out.size() - taken);
    std::copy_n(r.slots.get() + tail, n, out.data() + taken);
    taken += n;
    tail += n;
    if (tail == r.slots_count) tail = 0;
  }
  r.tail.store(tail, std::memory_order_release);
  return taken;
}

}  // namespace vorn::audio
