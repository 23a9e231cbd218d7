/*
 * Tests the capture sources: the synth and file generators, which fill sample chunks from a stream
 * that carries on across calls, and the paced feeder, which pushes generator chunks into a track
 * ring on an absolute 10 ms schedule. They also cover start_capture_source, which starts one
 * feeder thread per track and reports file failures over an event channel. FakeClock and FeederRun
 * drive run_paced_feeder on the calling thread, so sleeps, overflow and ring contents can be
 * checked exactly. Session starts a real source and must be stopped (flag cleared, threads joined)
 * before its channel is drained.
 */
#include "audio/capture/test_sources.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/capture/capture_failure.h"
#include "audio/service/source_select.h"
#include "tests/support/temp_dir.h"
#include "tests/audio/support/wav_bytes.h"

namespace vorn::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_bytes;
using Bytes = std::vector<unsigned char>;

// Runs a fresh generator once over FEEDER_CHUNK samples and returns what it wrote.
std::vector<std::int16_t> first_chunk(Generator generator) {
  std::vector<std::int16_t> chunk(FEEDER_CHUNK);
  generator(chunk);
  return chunk;
}

TEST(SynthGenerator, MockTracksStartWithTheKnownSamples) {
  const auto sys = first_chunk(synth_generator(SYS_TONE_STEP, SYS_TONE_AMPLITUDE));
  const auto mic = first_chunk(synth_generator(MIC_TONE_STEP, MIC_TONE_AMPLITUDE));
  EXPECT_EQ(std::vector<std::int16_t>(sys.begin(), sys.begin() + 5),
            (std::vector<std::int16_t>{115, 717, 695, 617, 1437}));
  EXPECT_EQ(std::vector<std::int16_t>(mic.begin(), mic.begin() + 5),
            (std::vector<std::int16_t>{219, 924, 1003, 1023, 1936}));
}

TEST(SynthGenerator, KeepsItsStateFromChunkToChunk) {
  Generator chunked = synth_generator(SYS_TONE_STEP, SYS_TONE_AMPLITUDE);
  std::vector<std::int16_t> first(FEEDER_CHUNK), second(FEEDER_CHUNK);
  chunked(first);
  chunked(second);
  // One generator over a double-length span gives the same stream.
  Generator whole = synth_generator(SYS_TONE_STEP, SYS_TONE_AMPLITUDE);
  std::vector<std::int16_t> both(2 * FEEDER_CHUNK);
  whole(both);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), both.begin() + FEEDER_CHUNK));
  // The two chunks differ, so the second call did not restart the tone from its first sample.
  EXPECT_NE(first, second);
}

TEST(SynthGenerator, StaysWithinAmplitudePlusNoiseOverManyPeriods) {
  Generator g = synth_generator(SYS_TONE_STEP, SYS_TONE_AMPLITUDE);
  std::vector<std::int16_t> second(48000);
  g(second);
  // Over a second (220 periods, the phase wrapped many times) the peaks stay
  // at the amplitude give or take 0.01 of noise.
  const auto [lo, hi] = std::minmax_element(second.begin(), second.end());
  // The casts truncate the bounds toward zero, so a peak at exactly 0.26 full scale would already
  // fail.
  EXPECT_LE(*hi, static_cast<std::int16_t>(0.26 * 32767));
  EXPECT_GE(*lo, static_cast<std::int16_t>(-0.26 * 32767));
  // The lower bound on the peak shows the amplitude is applied at all, not only capped.
  EXPECT_GE(*hi, static_cast<std::int16_t>(0.24 * 32767));
}

TEST(FileGenerator, LoopsOverTheSamplesWithoutAGap) {
  const std::vector<std::int16_t> seven = {1, 2, 3, 4, 5, 6, 7};
  Generator g = file_generator(std::make_shared<const DecodedAudio>(seven));
  std::vector<std::int16_t> a(FEEDER_CHUNK), b(FEEDER_CHUNK);
  g(a);
  g(b);
  for (std::size_t i = 0; i < FEEDER_CHUNK; ++i) {
    // With seven samples, sample i is i % 7 + 1; the second chunk continues at offset
    // FEEDER_CHUNK, so the loop has no gap at a chunk boundary.
    ASSERT_EQ(a[i], static_cast<std::int16_t>(i % 7 + 1)) << i;
    ASSERT_EQ(b[i], static_cast<std::int16_t>((i + FEEDER_CHUNK) % 7 + 1)) << i;
  }
}

// A clock that moves only when told: sleeps advance it, and tests may add
// "work time" from inside the generator.
struct FakeClock {
  // Starts at one second, not zero, so the schedule must be relative to the first reading rather
  // than to time zero.
  std::chrono::nanoseconds now{1'000'000'000};
  std::vector<std::chrono::nanoseconds> sleeps;

  Clock clock() {
    return Clock{[this] { return now; },
                       [this](std::chrono::nanoseconds d) {
                         sleeps.push_back(d);
                         // A sleep advances the clock by exactly what was asked, so the recorded
                         // sleeps are the feeder's computed waits.
                         now += d;
                       }};
  }
};

struct FeederRun {
  FakeClock fake;
  SharedFlag running = make_shared_flag(true);
  TrackRingEnds ring;
  SharedOverflow overflow = make_overflow_counter();
  int chunks = 0;

  // A small capacity lets a run fill the ring, since nothing pops while run() is going.
  explicit FeederRun(std::size_t capacity = RING_CAPACITY) : ring(make_track_ring(capacity)) {}

  // Feeds `stop_after` chunks of the chunk index; `work(k)` is the time
  // chunk k takes to produce.
  void run(int stop_after, std::function<std::chrono::nanoseconds(int)> work) {
    // Captures the run by reference; this is sound because run_paced_feeder returns only once the
    // flag clears, and the tests read the results right after run().
    Generator generator = [&, stop_after, work](std::span<std::int16_t> chunk) {
      // Each chunk is filled with its own index, so ring positions show which chunk they came
      // from.
      std::fill(chunk.begin(), chunk.end(), static_cast<std::int16_t>(chunks));
      fake.now += work(chunks);
      // The flag is cleared from inside the last chunk; the feeder still sleeps once more before
      // it sees the flag, as the four sleeps for four chunks show.
      if (++chunks == stop_after) running->store(false);
    };
    run_paced_feeder(PacedFeeder{running, std::move(ring.producer), overflow,
                                 std::move(generator), fake.clock()});
  }
};

TEST(PacedFeeder, OnScheduleItSleepsTenMillisecondsPerChunk) {
  FeederRun r;
  r.run(4, [](int) { return 0ns; });
  EXPECT_EQ(r.chunks, 4);
  EXPECT_EQ(r.fake.sleeps, (std::vector<std::chrono::nanoseconds>{10ms, 10ms, 10ms, 10ms}));
  // One slot more than was fed, so a return of exactly 4 * FEEDER_CHUNK proves nothing else is in
  // the ring.
  std::vector<std::int16_t> got(4 * FEEDER_CHUNK + 1);
  ASSERT_EQ(r.ring.consumer.pop_into(got), 4 * FEEDER_CHUNK);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[FEEDER_CHUNK], 1);
  EXPECT_EQ(got[4 * FEEDER_CHUNK - 1], 3);
}

TEST(PacedFeeder, ScheduleIsAbsoluteSoWorkTimeDoesNotAccumulate) {
  FeederRun r;
  r.run(3, [](int) { return 3ms; });
  EXPECT_EQ(r.fake.sleeps, (std::vector<std::chrono::nanoseconds>{7ms, 7ms, 7ms}));
}

TEST(PacedFeeder, FallingBehindCatchesUpBackToBack) {
  FeederRun r;
  // Chunk 0 takes 35 ms: chunks 1 and 2 are overdue and go at once, chunk
  // 3 is due at 40 ms.
  r.run(5, [](int k) { return k == 0 ? 35ms : 0ns; });
  // Trace from 0: chunk 0 ends at 35 ms, past the 10, 20 and 30 ms deadlines, so chunks 1 to 3 go
  // with no sleep, then a 5 ms sleep reaches 40 ms and chunk 4's sleep reaches 50 ms.
  EXPECT_EQ(r.fake.sleeps, (std::vector<std::chrono::nanoseconds>{5ms, 10ms}));
}

TEST(PacedFeeder, FullRingCountsEverySampleThatDoesNotFit) {
  FeederRun r(1000);
  r.run(3, [](int) { return 0ns; });
  // Three chunks were pushed into a 1000-sample ring that is never drained; every sample past the
  // first 1000 is counted as overflow, not just one per chunk.
  EXPECT_EQ(r.overflow->load(), 3 * FEEDER_CHUNK - 1000);
  std::vector<std::int16_t> got(2000);
  EXPECT_EQ(r.ring.consumer.pop_into(got), 1000u);
}

TEST(PacedFeeder, ClearedFlagStopsBeforeTheFirstChunk) {
  FeederRun r;
  // The flag is checked before the first chunk, so the generator never runs and no sleep is taken.
  r.running->store(false);
  r.run(1, [](int) { return 0ns; });
  EXPECT_EQ(r.chunks, 0);
  EXPECT_TRUE(r.fake.sleeps.empty());
  std::int16_t s;
  EXPECT_FALSE(r.ring.consumer.pop(s));
}

// A session's capture side around start_capture_source: both rings, the
// running flag, the started threads and the events the start sent.
struct Session {
  SharedFlag running = make_shared_flag(true);
  TrackRingEnds sys = make_track_ring();
  TrackRingEnds mic = make_track_ring();
  CaptureParts parts;
  EventChannel channel;
  std::vector<Event::Error> errors;

  explicit Session(const std::string& source) : channel(make_event_channel()) {
    // The session's own sender is dropped right after the start, so the channel closes once the
    // feeder threads drop theirs and stop()'s drain can end.
    parts = start_capture_source(source, running,
                                 TrackFeed{std::move(sys.producer), make_overflow_counter()},
                                 TrackFeed{std::move(mic.producer), make_overflow_counter()},
                                 channel.sender);
    { EventSender gone = std::move(channel.sender); }
  }

  // Pops `n` samples from a ring while its feeder runs.
  static std::vector<std::int16_t> take(RingConsumer& consumer, std::size_t n) {
    std::vector<std::int16_t> out;
    // Polls with 1 ms naps; it waits for as long as the feeder takes to produce n samples.
    while (out.size() < n) {
      std::int16_t s;
      if (consumer.pop(s)) {
        out.push_back(s);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return out;
  }

  // Both rings start with the given samples, and nothing was reported.
  void expect_heads(const std::vector<std::int16_t>& sys_want,
                    const std::vector<std::int16_t>& mic_want) {
    EXPECT_EQ(take(sys.consumer, sys_want.size()), sys_want);
    EXPECT_EQ(take(mic.consumer, mic_want.size()), mic_want);
    stop();
    EXPECT_TRUE(errors.empty());
  }

  // Feeders hold senders until they end: the channel closes after them.
  void stop() {
    running->store(false);
    // Joins before draining so every event a feeder sent is already queued.
    for (auto& t : parts.threads) t.join();
    parts.threads.clear();
    // recv returns an empty value once every sender is gone, which ends the loop.
    while (auto event = channel.receiver.recv()) {
      if (auto* e = std::get_if<Event::Error>(&event->body)) errors.push_back(*e);
    }
  }
  // Calling stop() after an explicit stop() is harmless, because the thread list was cleared and
  // the drained channel yields nothing more.
  ~Session() { stop(); }
};

TEST(MockSource, FeedsBothRingsOnTheirOwnThreads) {
  Session s("mock");
  EXPECT_EQ(s.parts.threads.size(), 2u);
  // The same heads as the synth test, so the mock source feeds each track from those two tone
  // generators.
  s.expect_heads({115, 717, 695, 617, 1437}, {219, 924, 1003, 1023, 1936});
}

TEST(FileSource, PlaysTheFileOnBothTracksInALoop) {
  TempDir tmp;
  const fs::path path = tmp.path() / "tone.wav";
  // Two 16-bit mono samples at 48 kHz, which load sample for sample, so each track repeats 1, 2.
  write_bytes(path, test::wav_bytes(test::WavFormat::Pcm, 16, 1, 48000,
                                       test::le_bytes({1, 2}, 2)));
  Session s("file:" + path.string());
  EXPECT_EQ(s.parts.threads.size(), 2u);
  s.expect_heads({1, 2, 1, 2, 1}, {1, 2, 1, 2, 1});
}

TEST(FileSource, UnreadableFileReportsEachTrackAndFeedsNothing) {
  TempDir tmp;
  const fs::path empty_wav = tmp.path() / "empty.wav";
  write_bytes(empty_wav, test::wav_bytes(test::WavFormat::Pcm, 16, 1, 48000, {}));
  const std::string missing = (tmp.path() / "gone.wav").string();
  // An empty path fails like a missing file, and a header with no samples is refused too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "No such file or directory"},
      {"", "No such file or directory"},
      {empty_wav.string(), "文件无有效 i16 PCM 样本"},
  };
  for (const auto& [path, why] : cases) {
    Session s("file:" + path);
    // The feeders load off the control thread and end after reporting.
    s.stop();
    const std::string message = "读取 " + path + " 失败：" + why;
    // One report per track, because each of the two feeders loads the file itself.
    ASSERT_EQ(s.errors.size(), 2u) << path;
    for (const auto& e : s.errors) {
      EXPECT_EQ(e.code, "file_source");
      EXPECT_EQ(e.message, message);
    }
  }
}

// A feeder that fails ends the session: the host hears why and the
// running flag clears, so the writer finishes and sends "stopped".
TEST(PacedFeeder, AFailureIsReportedAndClearsTheRunningFlag) {
  EventChannel channel = make_event_channel();
  SharedFlag running = std::make_shared<std::atomic<bool>>(true);
  TrackRingEnds ring = make_track_ring();
  auto thread = spawn_paced_feeder(
      running, TrackFeed{std::move(ring.producer), make_overflow_counter()},
      [](std::span<std::int16_t>) { throw std::bad_alloc(); },
      end_session_on_failure(channel.sender, running));
  // Only the spawn is checked here; the generator's throw happens later, on the feeder thread.
  ASSERT_TRUE(thread.ok());
  { EventSender gone = std::move(channel.sender); }
  // The feeder holds the last sender, so this recv blocks until the failure report arrives.
  auto event = channel.receiver.recv();
  ASSERT_TRUE(event.has_value());
  const auto& error = std::get<Event::Error>(event->body);
  EXPECT_EQ(error.code, "wal_write");
  EXPECT_EQ(error.message, "采集线程异常终止：std::bad_alloc");
  thread->join();
  EXPECT_FALSE(running->load());
  // Once the feeder has ended, no sender is left and the channel is closed.
  EXPECT_FALSE(channel.receiver.recv().has_value());
}

}  // namespace
}  // namespace vorn::audio
