// The silence a live track is owed: in front of its first audio, the time
// since the session's start; for a capture outage, the time from its last
// delivery to the new stream's first sample; either at most what the track
// is behind the clock since the start, and nothing for a track that never
// delivered.
#include "audio/track/track_timeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorn::audio {
namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

struct Rig {
  Nanos now{0};
  SharedFill fill = make_fill_counter();
  TrackTimeline timeline{fill, Clock{[this] { return now; }, [](Nanos) {}}};

  void deliver_at(Nanos at, std::uint64_t samples) {
    now = at;
    timeline.delivered(samples);
  }
  std::uint64_t fill_at(Nanos at) {
    now = at;
    return timeline.fill_to_now();
  }
  std::optional<std::uint64_t> resumed_at(Nanos at) {
    now = at;
    return timeline.resumed();
  }
};

TEST(TrackTimeline, ATrackThatNeverDeliveredIsOwedNothing) {
  Rig r;
  r.deliver_at(5ms, 0);  // an empty buffer does not start the track
  EXPECT_EQ(r.fill_at(2s), 0u);
  EXPECT_EQ(r.fill->outage.load(), 0u);
  EXPECT_FALSE(r.timeline.started());
  EXPECT_EQ(r.resumed_at(2100ms), std::nullopt);
  EXPECT_EQ(r.fill->outage.load(), 0u);
  EXPECT_FALSE(r.fill->lead_ready.load());
  EXPECT_EQ(r.timeline.lead_in_ms(), std::nullopt);
}

struct LeadCase {
  std::string name;
  Nanos at;               // the first buffer arrives
  std::uint64_t samples;  // of that buffer
  std::uint64_t lead;     // samples owed in front of it
};

class TrackTimelineLeadIn : public ::testing::TestWithParam<LeadCase> {};

// The first audio is preceded by the time since the start, however small,
// and never by more than the clock allows. The estimate is published with
// that audio and settles LEAD_IN_SETTLE later.
TEST_P(TrackTimelineLeadIn, TheFirstAudioFollowsTheTimeSinceTheStart) {
  const LeadCase& c = GetParam();
  Rig r;
  EXPECT_EQ(r.timeline.lead_in_ms(), std::nullopt);
  r.deliver_at(c.at, c.samples);
  ASSERT_TRUE(r.fill->lead_ready.load());
  EXPECT_EQ(r.fill->lead_samples.load(), c.lead);
  EXPECT_FALSE(r.fill->lead_settled.load());
  EXPECT_EQ(r.timeline.lead_in_ms(), std::nullopt);
  // In step with the clock from then on: the estimate stands.
  Nanos t = c.at;
  while (t < c.at + LEAD_IN_SETTLE - 10ms) {
    t += 10ms;
    r.deliver_at(t, 480);
  }
  EXPECT_FALSE(r.fill->lead_settled.load());
  r.deliver_at(t + 10ms, 480);
  ASSERT_TRUE(r.fill->lead_settled.load());
  EXPECT_EQ(r.fill->lead_samples.load(), c.lead);
  EXPECT_EQ(r.timeline.lead_in_ms(), c.lead / 48);
  EXPECT_EQ(r.fill->origin_ns.load(), 0);
  EXPECT_EQ(r.fill->outage.load(), 0u) << "a lead-in is no outage";
}

INSTANTIATE_TEST_SUITE_P(
    FirstAudio, TrackTimelineLeadIn,
    ::testing::Values(
        // A stream that starts with the session: its first 10 ms end 30 ms
        // in, so 20 ms of silence go before them.
        LeadCase{"a_few_ms", 30ms, 480, 960},
        LeadCase{"at_the_start", 10ms, 480, 0},
        // A microphone that came up 3.5 s late.
        LeadCase{"late", 3510ms, 480, 168000},
        // A burst from before the start (audio the server had buffered)
        // gets nothing in front of it.
        LeadCase{"burst_ahead", 50ms, 4800, 0},
        LeadCase{"rounds_down", Nanos(10'041'458), 480, 1}),
    [](const auto& info) { return info.param.name; });

// A server whose graph wakes every 200 ms hands over four 50 ms pieces at
// once: the first audio began 200 ms before they arrived, not 50 ms, and
// the lead-in counts the whole wake-up.
TEST(TrackTimeline, TheLeadInCountsAWholeWakeUpNotItsFirstPiece) {
  Rig r;
  for (Nanos wake : {1210ms, 1410ms, 1610ms, 1810ms})
    for (int piece = 0; piece < 4; ++piece) r.deliver_at(wake, 2400);
  ASSERT_TRUE(r.fill->lead_settled.load());
  EXPECT_EQ(r.timeline.lead_in_ms(), 1010u);
  EXPECT_EQ(r.fill->lead_samples.load(), 1010u * 48);
}

// A stream that goes away before the lead-in settled leaves it as it
// stands; the outage then counts from its last buffer.
TEST(TrackTimeline, AnOutageSettlesTheLeadIn) {
  Rig r;
  r.deliver_at(1010ms, 480);
  EXPECT_EQ(r.timeline.lead_in_ms(), std::nullopt);
  EXPECT_EQ(r.fill_at(1100ms), 90u * 48);
  EXPECT_TRUE(r.fill->lead_settled.load());
  EXPECT_EQ(r.timeline.lead_in_ms(), 1000u);
  EXPECT_EQ(r.resumed_at(1200ms), 190u) << "an outage report leaves the lead-in out";
}

// An outage after a late first audio is bounded by the clock since the
// start, the lead-in counted in: the track never holds more than that.
TEST(TrackTimeline, AnOutageAfterALateStartIsBoundedFromTheStart) {
  Rig r;
  r.deliver_at(1010ms, 480);    // lead-in 1000 ms
  r.deliver_at(1510ms, 480);    // settled
  r.deliver_at(1520ms, 48000);  // a burst: 1 s of audio at once
  EXPECT_EQ(r.timeline.lead_in_ms(), 1000u);
  EXPECT_EQ(r.fill_at(1770ms), 0u) << "the track, 2020 ms long, is ahead of the clock";
  EXPECT_EQ(r.resumed_at(2770ms), 750u) << "up to the clock's 2770 ms";
  EXPECT_EQ(r.fill->outage.load(), 750u * 48);
}

// Whether a resume reports an outage is decided by the track before the
// new stream started, not by whether that stream's first buffer beat the
// call: a first audio that arrives during the start is the track's lead-in.
TEST(TrackTimeline, AResumeBeforeAnyAudioReportsNoOutageWhicheverComesFirst) {
  Rig buffer_first;
  EXPECT_EQ(buffer_first.fill_at(500ms), 0u);
  buffer_first.deliver_at(510ms, 480);  // within the start
  EXPECT_EQ(buffer_first.resumed_at(510ms), std::nullopt);

  Rig resume_first;
  EXPECT_EQ(resume_first.fill_at(500ms), 0u);
  EXPECT_EQ(resume_first.resumed_at(500ms), std::nullopt);
  resume_first.deliver_at(510ms, 480);

  for (Rig* r : {&buffer_first, &resume_first}) {
    for (Nanos t = 520ms; t <= 510ms + LEAD_IN_SETTLE; t += 10ms) r->deliver_at(t, 480);
    EXPECT_EQ(r->timeline.lead_in_ms(), 500u);
    EXPECT_EQ(r->fill->outage.load(), 0u);
    EXPECT_EQ(r->fill->lead_samples.load(), 24000u);
  }
}

struct Case {
  std::string name;
  std::vector<std::pair<Nanos, std::uint64_t>> deliveries;  // (time, samples)
  Nanos resume;
  std::uint64_t owed;  // samples
};

class TrackTimelineCases : public ::testing::TestWithParam<Case> {};

TEST_P(TrackTimelineCases, OwesTheOutageBoundedByTheClock) {
  const Case& c = GetParam();
  Rig r;
  for (auto [at, n] : c.deliveries) r.deliver_at(at, n);
  EXPECT_EQ(r.fill_at(c.resume), c.owed);
  EXPECT_EQ(r.fill->outage.load(), c.owed);
  EXPECT_EQ(r.resumed_at(c.resume), c.owed / 48);
}

INSTANTIATE_TEST_SUITE_P(
    Outages, TrackTimelineCases,
    ::testing::Values(
        // 10 ms buffers in step with the clock, then a second without any.
        Case{"in_step", {{10ms, 480}, {20ms, 480}, {30ms, 480}}, 1030ms, 48000},
        // The last buffer came late (the track is behind the clock): only
        // the time since that buffer is owed, not the lag before it.
        Case{"lagging", {{10ms, 480}, {500ms, 480}}, 600ms, 4800},
        // More audio than time (a burst ahead of the clock): the outage is
        // shortened by the lead, here to nothing.
        Case{"ahead", {{10ms, 480}, {20ms, 48000}}, 520ms, 0},
        Case{"partly_ahead", {{10ms, 480}, {20ms, 14400}}, 520ms, 24960 - 14880},
        // A resume right after a delivery owes nothing.
        Case{"no_gap", {{10ms, 480}}, 10ms, 0},
        // Sub-sample remainders are not owed: 1.99 samples' time gives 1.
        Case{"rounds_down", {{10ms, 480}}, Nanos(10'041'458), 1}),
    [](const auto& info) { return info.param.name; });

TEST(TrackTimeline, FailedStartsOweOnlyTheTimeSinceTheLastFill) {
  Rig r;
  r.deliver_at(10ms, 480);
  EXPECT_EQ(r.fill_at(510ms), 24000u);  // a start that then fails
  EXPECT_EQ(r.fill_at(1510ms), 48000u);
  EXPECT_EQ(r.fill->outage.load(), 72000u);
  EXPECT_EQ(r.resumed_at(1510ms), 1500u);
  EXPECT_EQ(r.resumed_at(1510ms), 0u) << "reported once";
  // The new stream delivers in step: the next outage starts from it.
  r.deliver_at(1520ms, 480);
  EXPECT_EQ(r.fill_at(1620ms), 4800u);
  EXPECT_EQ(r.resumed_at(1620ms), 100u);
}

// The start of the new stream takes time too; until its first sample the
// track is still owed silence.
TEST(TrackTimeline, TheStartOfTheNewStreamIsOwedUpToItsFirstSample) {
  Rig nothing_yet;
  nothing_yet.deliver_at(10ms, 480);
  EXPECT_EQ(nothing_yet.fill_at(510ms), 24000u);
  EXPECT_EQ(nothing_yet.resumed_at(540ms), 530u);  // no buffer yet: up to now
  EXPECT_EQ(nothing_yet.fill->outage.load(), 530u * 48);

  Rig arrived;
  arrived.deliver_at(10ms, 480);
  EXPECT_EQ(arrived.fill_at(510ms), 24000u);
  arrived.deliver_at(580ms, 960);  // captured from 560 ms on
  EXPECT_EQ(arrived.resumed_at(600ms), 550u);
  EXPECT_EQ(arrived.fill->outage.load(), 550u * 48);
  // Buffers go on in step: the next outage counts from the last of them.
  arrived.deliver_at(590ms, 480);
  EXPECT_EQ(arrived.fill_at(690ms), 4800u);
}

TEST(TrackTimeline, AResumeIsBoundByTheClockToo) {
  Rig r;
  r.deliver_at(10ms, 480);
  r.deliver_at(20ms, 48000);  // a second ahead of the clock
  EXPECT_EQ(r.fill_at(520ms), 0u);
  EXPECT_EQ(r.resumed_at(900ms), 0u);
  EXPECT_EQ(r.fill->outage.load(), 0u);
}

TEST(TrackTimeline, TheFirstBufferCountsFromItsFirstSample) {
  Rig r;
  // 100 ms arriving at once at t = 100 ms: captured from t = 0.
  r.deliver_at(100ms, 4800);
  EXPECT_EQ(r.fill_at(300ms), 9600u);
}

}  // namespace
}  // namespace vorn::audio
