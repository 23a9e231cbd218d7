/*
 * Tests the ring of int16 samples that links one producer to one consumer. `make_track_ring`
 * returns a producer end and a consumer end over shared storage of fixed capacity. A push into a
 * full ring fails rather than overwriting. `push_or_count` and `SampleBatch` turn each refused
 * sample into one increment of an overflow counter. The consumer takes samples one at a time with
 * `pop` or in bulk with `pop_into`, both in push order, even across the end of storage. The last
 * test runs the two ends on separate threads.
 */
#include "audio/track/track_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vorn::audio {
namespace {

// Pops until `pop` reports empty.
std::vector<std::int16_t> drain(RingConsumer& consumer) {
  std::vector<std::int16_t> out;
  for (std::int16_t s; consumer.pop(s);) out.push_back(s);
  return out;
}

TEST(TrackRing, DefaultCapacityIsFourSecondsAt48k) {
  EXPECT_EQ(RING_CAPACITY, 4u * SAMPLE_RATE);
  auto [producer, consumer] = make_track_ring();
  // Exactly `RING_CAPACITY` pushes succeed, so no slot is held back to tell full from empty.
  for (std::size_t i = 0; i < RING_CAPACITY; ++i) ASSERT_TRUE(producer.push(1)) << i;
  EXPECT_FALSE(producer.push(1));
}

TEST(TrackRing, PopsInPushOrderAndReportsEmpty) {
  auto [producer, consumer] = make_track_ring(8);
  std::int16_t s = 0;
  EXPECT_FALSE(consumer.pop(s));
  for (std::int16_t v : {5, -7, 32767, -32768}) ASSERT_TRUE(producer.push(v));
  // The int16 extremes come back unchanged.
  EXPECT_EQ(drain(consumer), (std::vector<std::int16_t>{5, -7, 32767, -32768}));
  EXPECT_FALSE(consumer.pop(s));
}

TEST(TrackRing, FullRingRefusesWithoutOverwriting) {
  auto [producer, consumer] = make_track_ring(3);
  EXPECT_TRUE(producer.push(1));
  EXPECT_TRUE(producer.push(2));
  EXPECT_TRUE(producer.push(3));
  EXPECT_FALSE(producer.push(4));
  EXPECT_EQ(drain(consumer), (std::vector<std::int16_t>{1, 2, 3}));
}

TEST(TrackRing, EachPushIntoAFullRingCountsOneOverflow) {
  auto [producer, consumer] = make_track_ring(2);
  OverflowCounter overflow{0};
  // Capacity 2 and five pushes: two are stored and three are counted.
  for (std::int16_t v = 1; v <= 5; ++v) push_or_count(producer, overflow, v);
  EXPECT_EQ(overflow.load(), 3u);
  // Once the consumer frees room, later samples are stored again.
  std::int16_t s = 0;
  ASSERT_TRUE(consumer.pop(s));
  EXPECT_EQ(s, 1);
  push_or_count(producer, overflow, 6);
  push_or_count(producer, overflow, 7);
  // `exchange(0)` reads the count and resets it atomically. The 3 earlier drops plus the refused 7
  // make 4.
  EXPECT_EQ(overflow.exchange(0), 4u);
  EXPECT_EQ(drain(consumer), (std::vector<std::int16_t>{2, 6}));
  EXPECT_EQ(overflow.load(), 0u);
}

TEST(TrackRing, BulkPopCrossesTheStorageEndInOrder) {
  auto [producer, consumer] = make_track_ring(5);
  std::vector<std::int16_t> out(5);
  // Move the positions near the end of storage, then wrap.
  for (std::int16_t v = 0; v < 4; ++v) ASSERT_TRUE(producer.push(v));
  // After four pushes and four pops, both positions sit at index 4 of 5, so the next five pushes
  // wrap around.
  ASSERT_EQ(consumer.pop_into(out), 4u);
  for (std::int16_t v = 10; v < 15; ++v) ASSERT_TRUE(producer.push(v));
  EXPECT_FALSE(producer.push(99));
  std::vector<std::int16_t> part(3);
  // `pop_into` returns how many it copied: the smaller of the buffer size and the number stored.
  ASSERT_EQ(consumer.pop_into(part), 3u);
  EXPECT_EQ(part, (std::vector<std::int16_t>{10, 11, 12}));
  ASSERT_EQ(consumer.pop_into(out), 2u);
  EXPECT_EQ(out[0], 13);
  EXPECT_EQ(out[1], 14);
  // Returns 0 on an empty ring.
  EXPECT_EQ(consumer.pop_into(out), 0u);
}

TEST(TrackRing, StorageOutlivesAReleasedConsumer) {
  auto ends = make_track_ring(4);
  RingProducer producer = std::move(ends.producer);
  { RingConsumer gone = std::move(ends.consumer); }
  // A moved-from end tests false.
  EXPECT_FALSE(ends.consumer);
  EXPECT_TRUE(producer);
  OverflowCounter overflow{0};
  for (int i = 0; i < 6; ++i) push_or_count(producer, overflow, 1);
  // The storage lives on while the producer holds it: four samples fit and two are counted.
  EXPECT_EQ(overflow.load(), 2u);
}

TEST(TrackRing, PushSomeStoresTheFittingPrefixAcrossTheStorageEnd) {
  auto [producer, consumer] = make_track_ring(5);
  const std::vector<std::int16_t> three = {1, 2, 3};
  EXPECT_EQ(producer.push_some(three), 3u);
  std::vector<std::int16_t> out(2);
  ASSERT_EQ(consumer.pop_into(out), 2u);  // two slots free again, at the start
  const std::vector<std::int16_t> five = {4, 5, 6, 7, 8};
  // With one sample (3) stored, four of the five slots are free, split across the storage end.
  // `push_some` stores the fitting prefix 4..7 and returns its length.
  EXPECT_EQ(producer.push_some(five), 4u) << "one free slot at the end, two at the start";
  EXPECT_EQ(producer.push_some(five), 0u);
  std::vector<std::int16_t> rest;
  for (std::int16_t s; consumer.pop(s);) rest.push_back(s);
  EXPECT_EQ(rest, (std::vector<std::int16_t>{3, 4, 5, 6, 7}));
}

TEST(TrackRing, BatchedPushesCountWhatDoesNotFit) {
  auto [producer, consumer] = make_track_ring(300);
  OverflowCounter overflow{0};
  {
    // The batch collects samples and pushes them in runs; ending its scope sends the last run.
    SampleBatch batch(producer, overflow);
    for (int i = 0; i < 1000; ++i) batch.add(static_cast<std::int16_t>(i));
    EXPECT_EQ(batch.added(), 1000u);
  }  // the last run goes out as the batch ends
  // 1000 added to a ring of 300: 700 are counted, and the 300 kept are the earliest, in order.
  // Later samples do not displace earlier ones.
  EXPECT_EQ(overflow.load(), 700u);
  std::vector<std::int16_t> got;
  for (std::int16_t s; consumer.pop(s);) got.push_back(s);
  ASSERT_EQ(got.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(got[i], i);
}

TEST(TrackRing, OverflowCounterStartsAtZero) {
  SharedOverflow counter = make_overflow_counter();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->load(), 0u);
}

// One producer thread and one consumer thread: every sample arrives once
// and in order (the producer retries a full ring here instead of dropping).
TEST(TrackRing, ConcurrentProducerAndConsumerKeepOrder) {
  auto [producer, consumer] = make_track_ring(64);
  constexpr int kSamples = 200000;
  std::thread writer([&producer] {
    for (int i = 0; i < kSamples; ++i) {
      while (!producer.push(static_cast<std::int16_t>(i))) std::this_thread::yield();
    }
  });
  std::vector<std::int16_t> got;
  got.reserve(kSamples);
  // 17 does not divide 64, so successive bulk pops cross the storage end at varying offsets.
  std::vector<std::int16_t> buffer(17);
  while (got.size() < static_cast<std::size_t>(kSamples)) {
    const std::size_t n = consumer.pop_into(buffer);
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  writer.join();
  // Values above 32767 wrap in the int16 cast, in the same way on the producer's side and here.
  for (int i = 0; i < kSamples; ++i) ASSERT_EQ(got[i], static_cast<std::int16_t>(i)) << i;
  std::int16_t s = 0;
  EXPECT_FALSE(consumer.pop(s));
}

}  // namespace
}  // namespace vorn::audio
