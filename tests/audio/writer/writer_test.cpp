// The writer loop on a fake clock: each 10 ms sleep advances the clock and
// runs the test's script, which feeds the rings and flips the flags, so 20 s
// of recording take as long as the work they cause.
#include "audio/writer/writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/protocol/key_decode.h"
#include "audio/log/file_io.h"
#include "tests/audio/support/session_tracks.h"
#include "tests/support/temp_dir.h"

namespace vorn::audio {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using test::read_bytes;
using test::TempDir;

// One event as a short comparable text; segments name their track.
std::string brief(const Event& e) {
  struct Show {
    std::string operator()(const Event::Started&) const { return "started"; }
    std::string operator()(const Event::Level&) const { return "level"; }
    std::string operator()(const Event::Segment& s) const {
      return "segment " + fs::path(s.path).parent_path().filename().string() + " " +
             std::to_string(s.seq) + " " + std::to_string(s.bytes) + " " +
             std::to_string(s.duration_ms) + (s.fsynced ? "" : " unsynced");
    }
    std::string operator()(const Event::State&) const { return "state"; }
    std::string operator()(const Event::Stopped& s) const {
      return "stopped " + std::to_string(s.segments) + " " + std::to_string(s.bytes);
    }
    std::string operator()(const Event::Warning& w) const { return "warning " + w.code; }
    std::string operator()(const Event::Error& e) const { return "error " + e.code; }
  };
  return std::visit(Show{}, e.body);
}

std::vector<std::string> briefs(const std::vector<Event>& events, bool with_levels = false) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (!with_levels && std::holds_alternative<Event::Level>(e.body)) continue;
    out.push_back(brief(e));
  }
  return out;
}

// Rings, counters and flags of one session, and the fake clock.
class WriterRig : public test::SessionTracks {
 public:
  // Called during the sleep after cycle k (k = 0, 1, ...): what it pushes is
  // drained by cycle k + 1, or by the final drain when it clears `running`.
  std::function<void(int k)> script = [](int) {};

  TempDir tmp;

  std::vector<Event> run(std::optional<LogKey> key = std::nullopt, fs::path dir = {}) {
    auto channel = make_event_channel();
    WriterConfig config =
        writer_config(std::move(channel.sender), dir.empty() ? tmp.path() : dir, std::move(key));
    int cycle = 0;
    Clock clock{[this] { return now_; },
                [this, &cycle](nanoseconds d) {
                  now_ += d;
                  script(cycle++);
                }};
    run_writer(std::move(config), clock);
    std::vector<Event> events;
    while (auto e = channel.receiver.recv()) events.push_back(std::move(*e));
    return events;
  }

  void stop() { running->store(false); }

 private:
  nanoseconds now_{0};
};

void push(RingProducer& ring, std::size_t n, std::int16_t value) {
  for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(ring.push(value));
}

// n samples counting up from `first`, as little-endian bytes.
std::vector<unsigned char> le_ramp(std::size_t n, std::int16_t first) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto u = static_cast<std::uint16_t>(first + static_cast<std::int16_t>(i % 1000));
    out.push_back(static_cast<unsigned char>(u & 0xFF));
    out.push_back(static_cast<unsigned char>(u >> 8));
  }
  return out;
}

void push_ramp(RingProducer& ring, std::size_t n, std::int16_t first, std::size_t offset) {
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_TRUE(ring.push(
        static_cast<std::int16_t>(first + static_cast<std::int16_t>((offset + i) % 1000))));
}

constexpr std::size_t kChunk = 480;  // one cycle of capture

TEST(Writer, FiveSecondsOfAudioMakeOneFullSegment) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k < 500) push_ramp(rig.sys.producer, kChunk, 1, static_cast<std::size_t>(k) * kChunk);
    if (k == 500) rig.stop();
  };
  const auto events = rig.run();
  EXPECT_EQ(briefs(events),
            (std::vector<std::string>{"segment sys 0 480000 5000", "stopped 1 480000"}));
  EXPECT_EQ(read_bytes(rig.tmp.path() / "sys" / "seg-00000000.pcm"), le_ramp(240000, 1));
  EXPECT_FALSE(fs::exists(rig.tmp.path() / "mic" / "seg-00000000.pcm"));
}

// Both tracks fed alike for a while, then stopped: full segments as they
// fill, then at the final drain the rest as tails, sys before mic.
struct FeedCase {
  const char* name;
  int cycles;              // cycles 0 .. cycles - 1 push `per_cycle` samples per track
  std::size_t per_cycle;
  int stop_at;             // the cycle whose step clears `running`, after its push
  std::int16_t sys_value;
  std::int16_t mic_value;
  std::vector<std::string> events;
};

class WriterFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(WriterFeed, FullSegmentsThenTailsThenStopped) {
  const FeedCase& c = GetParam();
  WriterRig rig;
  rig.script = [&](int k) {
    if (k < c.cycles) {
      push(rig.sys.producer, c.per_cycle, c.sys_value);
      push(rig.mic.producer, c.per_cycle, c.mic_value);
    }
    if (k == c.stop_at) rig.stop();
  };
  EXPECT_EQ(briefs(rig.run()), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterFeed,
    ::testing::Values(
        // 7.5 s of capture in 10 ms chunks.
        FeedCase{"seven_and_a_half_seconds", 750, kChunk, 750, 100, -100,
                 {"segment sys 0 480000 5000", "segment mic 0 480000 5000",
                  "segment sys 1 240000 2500", "segment mic 1 240000 2500",
                  "stopped 4 1440000"}},
        // 300000 samples per track reach the final drain: one full segment
        // and a tail of 120000 bytes each.
        FeedCase{"all_at_the_final_drain", 2, 150000, 1, 5, 6,
                 {"segment sys 0 480000 5000", "segment mic 0 480000 5000",
                  "segment sys 1 120000 1250", "segment mic 1 120000 1250",
                  "stopped 4 1200000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Writer, DroppedSamplesArePaddedWithSilenceWhereTheLossWasNoticed) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 0) push(rig.mic.producer, kChunk, 7);
    if (k == 1) {
      push(rig.mic.producer, kChunk, 9);
      rig.mic_overflow->fetch_add(1000);
    }
    if (k == 2) push(rig.mic.producer, kChunk, 11);
    if (k == 12) rig.stop();
  };
  const auto events = rig.run();
  std::vector<unsigned char> expected;
  auto add = [&](std::size_t n, std::int16_t v) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto u = static_cast<std::uint16_t>(v);
      expected.push_back(static_cast<unsigned char>(u & 0xFF));
      expected.push_back(static_cast<unsigned char>(u >> 8));
    }
  };
  add(kChunk, 7);
  add(kChunk, 9);
  add(1000, 0);
  add(kChunk, 11);
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000000.pcm"), expected);

  std::vector<std::string> overruns;
  for (const Event& e : events) {
    if (auto* w = std::get_if<Event::Warning>(&e.body)) overruns.push_back(w->message);
  }
  EXPECT_EQ(overruns, (std::vector<std::string>{
                          "mic 轨环形缓冲溢出，丢弃 1000 个样本（已就地补等长静音保住时间轴）"}));
}

// What a live source publishes with a track's first audio, the session
// having started at 0: `samples` of silence before that audio, an
// estimate until `settled`.
void lead_in(TrackFill& fill, std::uint64_t samples, bool settled = true) {
  fill.lead_samples.store(samples);
  fill.lead_ready.store(true);
  fill.lead_settled.store(settled);
}

// Runs of equal samples as little-endian bytes.
std::vector<unsigned char> runs(std::initializer_list<std::pair<std::size_t, std::int16_t>> parts) {
  std::vector<unsigned char> out;
  for (auto [n, v] : parts)
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(v) & 0xFF));
      out.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(v) >> 8));
    }
  return out;
}

// A live source owes silence for an outage: it goes in where the writer
// notices it, after what the track delivered before, and is not an overrun.
TEST(Writer, SilenceOwedForAnOutageFollowsTheAudioBeforeIt) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 0) push(rig.sys.producer, kChunk, 7);
    if (k == 1) rig.sys_fill->outage.fetch_add(2000);  // the outage, before the new stream
    if (k == 2) push(rig.sys.producer, kChunk, 9);
    if (k == 4) {
      push(rig.mic.producer, kChunk, 5);
      rig.mic_fill->outage.fetch_add(300);  // owed just before the stop
      rig.stop();
    }
  };
  const auto events = rig.run();
  EXPECT_EQ(read_bytes(rig.tmp.path() / "sys" / "seg-00000000.pcm"),
            runs({{kChunk, 7}, {2000, 0}, {kChunk, 9}}));
  // The final drain puts in what is owed too.
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000000.pcm"),
            runs({{kChunk, 5}, {300, 0}}));
  EXPECT_EQ(briefs(events),
            (std::vector<std::string>{"segment sys 0 5920 61", "segment mic 0 1560 16",
                                      "stopped 2 7480"}));
  EXPECT_EQ(rig.sys_fill->outage.load(), 0u);
}

TEST(Writer, SilenceOwedWhilePausedIsNotLogged) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 0) push(rig.sys.producer, 100, 1);
    if (k == 1) rig.paused->store(true);
    if (k == 2) rig.sys_fill->outage.fetch_add(5000);
    if (k == 3) rig.paused->store(false);
    if (k == 4) push(rig.sys.producer, 100, 3);
    if (k == 5) rig.stop();
  };
  rig.run();
  EXPECT_EQ(read_bytes(rig.tmp.path() / "sys" / "seg-00000000.pcm").size(), 400u);
  EXPECT_EQ(rig.sys_fill->outage.load(), 0u);
}

// A live track whose first audio came late begins with silence for the
// time before it, put in front of that audio even when the writer drained
// the audio first, and by the final drain too.
TEST(Writer, ALeadInGoesInFrontOfTheTracksFirstAudio) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 3) push(rig.mic.producer, kChunk, 7);  // the first audio
    if (k == 5) lead_in(*rig.mic_fill, 1000);  // after it
    if (k == 6) push(rig.mic.producer, kChunk, 9);
    if (k == 8) {
      push(rig.sys.producer, kChunk, 4);
      lead_in(*rig.sys_fill, 300);
      rig.stop();
    }
  };
  rig.run();
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000000.pcm"),
            runs({{1000, 0}, {kChunk, 7}, {kChunk, 9}}));
  EXPECT_EQ(read_bytes(rig.tmp.path() / "sys" / "seg-00000000.pcm"), runs({{300, 0}, {kChunk, 4}}));
}

// The estimate of a lead-in may shrink until it settles: the writer takes
// the settled one, or, at the stop, the estimate as it stands.
TEST(Writer, ALeadInIsTakenOnceSettledOrAtTheStop) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 2) {
      push(rig.mic.producer, kChunk, 7);
      push(rig.sys.producer, kChunk, 4);
      lead_in(*rig.mic_fill, 2000, false);
      lead_in(*rig.sys_fill, 900, false);
    }
    if (k == 6) lead_in(*rig.mic_fill, 1500, false);
    if (k == 9) lead_in(*rig.mic_fill, 1000, true);
    if (k == 12) lead_in(*rig.sys_fill, 600, false);
    if (k == 14) rig.stop();
  };
  rig.run();
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000000.pcm"),
            runs({{1000, 0}, {kChunk, 7}}));
  EXPECT_EQ(read_bytes(rig.tmp.path() / "sys" / "seg-00000000.pcm"), runs({{600, 0}, {kChunk, 4}}));
}

// Nor does an unsettled one let the track's first segment go out without
// it.
TEST(Writer, AnUnsettledLeadInIsTakenBeforeTheFirstSegment) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 0) {
      push(rig.mic.producer, 150000, 3);
      lead_in(*rig.mic_fill, 500, false);
    }
    if (k == 1) push(rig.mic.producer, 90000, 3);
    if (k == 2) rig.stop();
  };
  rig.run();
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000000.pcm"), runs({{500, 0}, {239500, 3}}));
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000001.pcm"), runs({{500, 3}}));
}

// The log leaves paused time out of every track, so a lead-in loses the
// paused part of the time before its audio: what the writer discarded
// while paused, from the cycle before the first paused one to the last
// paused one. Cycle k runs at 10·k ms; a script step k acts just before
// cycle k + 1.
struct LeadPauseCase {
  std::string name;
  std::vector<std::pair<int, int>> pauses;  // (pause at step, resume at step)
  int published;                            // the first audio and its lead-in, at step
  std::size_t zeros;                        // samples in front of the first audio kept
  bool first_audio_kept;
};

class WriterLeadPause : public ::testing::TestWithParam<LeadPauseCase> {};

TEST_P(WriterLeadPause, ALeadInLosesThePausedTimeBeforeItsAudio) {
  const LeadPauseCase& c = GetParam();
  WriterRig rig;
  rig.script = [&](int k) {
    for (auto [pause, resume] : c.pauses) {
      if (k == pause) rig.paused->store(true);
      if (k == resume) rig.paused->store(false);
    }
    if (k == c.published) {
      // 200 ms from the start to the audio, which began at 200 ms.
      push(rig.mic.producer, kChunk, 5);
      lead_in(*rig.mic_fill, 9600);
    }
    if (k == 45) push(rig.mic.producer, kChunk, 6);
    if (k == 46) rig.stop();
  };
  rig.run();
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000000.pcm"),
            c.first_audio_kept ? runs({{c.zeros, 0}, {kChunk, 5}, {kChunk, 6}})
                               : runs({{c.zeros, 0}, {kChunk, 6}}));
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, WriterLeadPause,
    ::testing::Values(
        LeadPauseCase{"none", {}, 40, 9600, true},
        // Paused over 40..90 ms: 50 ms less.
        LeadPauseCase{"before_the_audio", {{4, 9}}, 40, 7200, true},
        // Paused over 140..290 ms, 60 ms of it before the audio.
        LeadPauseCase{"across_the_audio", {{14, 29}}, 40, 6720, true},
        LeadPauseCase{"after_the_audio", {{24, 29}}, 40, 9600, true},
        LeadPauseCase{"twice", {{4, 9}, {14, 29}}, 40, 4320, true},
        // Paused from the start past the audio: nothing before it is kept.
        LeadPauseCase{"throughout", {{0, 39}}, 40, 0, true},
        // The audio arrives, and is discarded, while still paused: the
        // silence goes in front of what is kept after the pause.
        LeadPauseCase{"noticed_while_paused", {{14, 29}}, 20, 6720, false}),
    [](const auto& info) { return info.param.name; });

// A lead-in that came more than a segment after its audio cannot go in
// front any more; it goes in where it is noticed.
TEST(Writer, ALeadInAfterASegmentWentOutGoesInWhereNoticed) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k < 500) push(rig.mic.producer, kChunk, 3);
    if (k == 500) lead_in(*rig.mic_fill, 100);
    if (k == 501) rig.stop();
  };
  rig.run();
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000000.pcm"), runs({{240000, 3}}));
  EXPECT_EQ(read_bytes(rig.tmp.path() / "mic" / "seg-00000001.pcm"), runs({{100, 0}}));
}

TEST(Writer, WhilePausedNothingIsLoggedButLevelsAndOverrunsAreStillReported) {
  WriterRig rig;
  rig.paused->store(true);
  rig.script = [&](int k) {
    push(rig.sys.producer, kChunk, 1000);
    if (k == 3) rig.sys_overflow->fetch_add(42);
    if (k == 29) {
      // What reaches the rings before the stop is kept by the final drain,
      // whatever the paused flag says.
      rig.stop();
    }
  };
  const auto events = rig.run();
  std::vector<float> sys_levels;
  for (const Event& e : events) {
    if (auto* l = std::get_if<Event::Level>(&e.body)) sys_levels.push_back(l->sys);
  }
  ASSERT_EQ(sys_levels.size(), 2u);
  for (float level : sys_levels) EXPECT_FLOAT_EQ(level, 1000.0f / 32768.0f);
  EXPECT_EQ(briefs(events), (std::vector<std::string>{"warning capture_overrun",
                                                      "segment sys 0 960 10", "stopped 1 960"}));
  // No padding for samples dropped while paused.
  EXPECT_EQ(read_bytes(rig.tmp.path() / "sys" / "seg-00000000.pcm").size(), 960u);
}

TEST(Writer, SamplesDrainedWhilePausedAreDiscardedAfterwardsToo) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 0) push(rig.sys.producer, 100, 1);  // kept
    if (k == 1) rig.paused->store(true);
    if (k == 2) push(rig.sys.producer, 200, 2);  // discarded
    if (k == 3) rig.paused->store(false);
    if (k == 4) push(rig.sys.producer, 300, 3);  // kept
    if (k == 5) rig.stop();
  };
  rig.run();
  const auto bytes = read_bytes(rig.tmp.path() / "sys" / "seg-00000000.pcm");
  ASSERT_EQ(bytes.size(), 800u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[200], 3);
}

// Audible "sys" input throughout, so only the track under test can fault.
void keep_sys_audible(WriterRig& rig) { push(rig.sys.producer, kChunk, 500); }

// Index among the level events after which each warning was sent.
std::vector<std::pair<std::size_t, std::string>> warnings_by_tick(
    const std::vector<Event>& events) {
  std::vector<std::pair<std::size_t, std::string>> out;
  std::size_t ticks = 0;
  for (const Event& e : events) {
    if (std::holds_alternative<Event::Level>(e.body)) ++ticks;
    if (auto* w = std::get_if<Event::Warning>(&e.body)) out.emplace_back(ticks, w->code);
  }
  return out;
}

TEST(WriterFaults, TwentySecondsOfZerosAfterAudioAreReportedOncePerEpisode) {
  WriterRig rig;
  // Ticks run every 10 cycles (100 ms). Audible for 10 ticks, zeros for 250
  // ticks, audible for 10, zeros for 200 more.
  rig.script = [&](int k) {
    keep_sys_audible(rig);
    const int tick = k / 10;
    const bool audible = tick < 10 || (tick >= 260 && tick < 270);
    push(rig.mic.producer, kChunk, audible ? 300 : 0);
    if (k == 4709) rig.stop();
  };
  const auto events = rig.run();
  // The zeros start being seen at tick 11; 200 ticks of 100 ms later the
  // episode reaches 20000 ms.
  EXPECT_EQ(warnings_by_tick(events),
            (std::vector<std::pair<std::size_t, std::string>>{{210, "mic_audio_zero_fill"},
                                                              {470, "mic_audio_zero_fill"}}));
  for (const Event& e : events) {
    if (auto* w = std::get_if<Event::Warning>(&e.body)) {
      EXPECT_EQ(w->message, "麦克风轨已持续 20s 全零：可能是静音开关，也可能是设备异常");
    }
  }
}

TEST(WriterFaults, ATrackThatNeverReceivesAnythingIsReportedStalled) {
  WriterRig rig;
  rig.script = [&](int k) {
    push(rig.mic.producer, kChunk, 300);
    if (k == 2109) rig.stop();
  };
  const auto events = rig.run();
  EXPECT_EQ(warnings_by_tick(events),
            (std::vector<std::pair<std::size_t, std::string>>{{200, "system_audio_stalled"}}));
}

TEST(WriterFaults, ZerosThenNothingIsZeroFillNotStalled) {
  WriterRig rig;
  rig.script = [&](int k) {
    keep_sys_audible(rig);
    if (k < 1000) push(rig.mic.producer, kChunk, 0);  // 10 s of zeros, then nothing
    if (k == 2109) rig.stop();
  };
  EXPECT_EQ(warnings_by_tick(rig.run()),
            (std::vector<std::pair<std::size_t, std::string>>{{200, "mic_audio_zero_fill"}}));
}

TEST(WriterFaults, OneAudibleSampleInATickEndsTheEpisode) {
  WriterRig rig;
  rig.script = [&](int k) {
    keep_sys_audible(rig);
    // Nothing at all, except one sample of 1 during tick 150.
    if (k == 1495) push(rig.mic.producer, 1, 1);
    if (k == 2109) rig.stop();
  };
  // Without the sample the warning would come at tick 200; the new episode
  // starts at tick 151 and reaches 20 s at tick 350, after the stop.
  EXPECT_EQ(warnings_by_tick(rig.run()), (std::vector<std::pair<std::size_t, std::string>>{}));
}

TEST(WriterFaults, ATickSendsLevelThenFaultsThenOverrunsSysBeforeMic) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 1995) {
      rig.sys_overflow->fetch_add(5);
      rig.mic_overflow->fetch_add(6);
    }
    if (k == 2000) rig.stop();
  };
  const auto events = rig.run();
  auto all = briefs(events, true);
  ASSERT_GE(all.size(), 5u);
  // The 200th tick (20 s) is the last cycle's; the padding makes tails of
  // 10 and 12 bytes.
  EXPECT_EQ(std::vector<std::string>(all.end() - 8, all.end()),
            (std::vector<std::string>{"level", "warning system_audio_stalled",
                                      "warning mic_capture_stalled", "warning capture_overrun",
                                      "warning capture_overrun", "segment sys 0 10 0",
                                      "segment mic 0 12 0", "stopped 2 22"}));
}

TEST(WriterFaults, FaultWarningTextsByTrackAndZeroFlag) {
  EXPECT_EQ(fault_warning("sys", false).code, "system_audio_stalled");
  EXPECT_EQ(fault_warning("sys", true).code, "system_audio_zero_fill");
  EXPECT_EQ(fault_warning("mic", false).code, "mic_capture_stalled");
  EXPECT_EQ(fault_warning("mic", true).code, "mic_audio_zero_fill");
  EXPECT_EQ(fault_warning("other", true).code, "mic_audio_zero_fill");
  EXPECT_EQ(fault_warning("sys", false).message,
            "系统声轨已 {}s 没有任何样本流入：远端语音正在丢失");
}

TEST(WriterLevels, RmsRelativeToFullScaleCappedAtOne) {
  EXPECT_EQ(rms_level(0.0, 0), 0.0f);
  EXPECT_EQ(rms_level(0.0, 480), 0.0f);
  EXPECT_EQ(rms_level(32768.0 * 32768.0 * 480, 480), 1.0f);
  EXPECT_EQ(rms_level(32767.0 * 32767.0 * 480, 480), static_cast<float>(32767.0 / 32768.0));
  EXPECT_EQ(rms_level(4.0 * 32768.0 * 32768.0, 1), 1.0f);
}

std::vector<std::string> drain_briefs(EventChannel& channel) {
  { EventSender drop = std::move(channel.sender); }
  std::vector<std::string> got;
  while (auto e = channel.receiver.recv()) got.push_back(brief(*e));
  return got;
}

TEST(WriterTails, DurationIsBytesTimesThousandOver96000) {
  TempDir tmp;
  auto wal = SegmentedWal::open(tmp.path(), "sys", nullptr);
  ASSERT_TRUE(wal.ok()) << wal.error();
  auto channel = make_event_channel();
  WriterTotals totals;
  WriteEpisode episode;
  for (std::size_t bytes : {1000u, 95998u, 2u, 480000u}) {
    std::vector<std::uint8_t> buffer(bytes, 1);
    flush_tail(*wal, buffer, channel.sender, totals, episode);
    EXPECT_TRUE(buffer.empty());
  }
  std::vector<std::uint8_t> empty;
  flush_tail(*wal, empty, channel.sender, totals, episode);
  EXPECT_EQ(drain_briefs(channel),
            (std::vector<std::string>{"segment sys 0 1000 10", "segment sys 1 95998 999",
                                      "segment sys 2 2 0", "segment sys 3 480000 5000"}));
  EXPECT_EQ(totals.segments, 4u);
  EXPECT_EQ(totals.bytes, 1000u + 95998u + 2u + 480000u);
}

// What failed appends left behind goes out at the end in ordinary
// segments, never as one oversized file.
TEST(WriterTails, ABacklogIsWrittenAsFullSegmentsThenTheTail) {
  TempDir tmp;
  auto wal = SegmentedWal::open(tmp.path(), "mic", nullptr);
  ASSERT_TRUE(wal.ok()) << wal.error();
  auto channel = make_event_channel();
  WriterTotals totals;
  WriteEpisode episode;
  std::vector<std::uint8_t> buffer = le_ramp(480000 + 1000, 1);
  const std::vector<std::uint8_t> backlog = buffer;
  flush_tail(*wal, buffer, channel.sender, totals, episode);
  EXPECT_EQ(drain_briefs(channel),
            (std::vector<std::string>{"segment mic 0 480000 5000", "segment mic 1 480000 5000",
                                      "segment mic 2 2000 20"}));
  std::vector<unsigned char> all;
  for (int seq = 0; seq < 3; ++seq) {
    auto part = read_bytes(tmp.path() / "mic" / segment_file_name(seq));
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all, backlog);
}

// The last chance of the audio: a failed sync is not retried on the same
// file; the piece is written again into a fresh file of the same name.
TEST(WriterTails, AFailedSyncOfTheTailIsRewrittenIntoAFreshFile) {
  TempDir tmp;
  int syncs = 0;
  int first_fd = -1;  // kept open so its inode stays distinct
  ino_t first_inode = 0;
  SegmentFileCalls calls;
  calls.sync = [&](int fd, const fs::path& path) -> Status {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    if (++syncs == 1) {
      first_fd = ::dup(fd);
      first_inode = st.st_ino;
      return vorn::err(path.string() + ": Input/output error");
    }
    EXPECT_NE(st.st_ino, first_inode);
    return Status::Ok();
  };
  auto wal = SegmentedWal::open(tmp.path(), "sys", nullptr, calls);
  ASSERT_TRUE(wal.ok()) << wal.error();
  auto channel = make_event_channel();
  WriterTotals totals;
  WriteEpisode episode;
  std::vector<std::uint8_t> buffer = le_ramp(500, 7);
  const std::vector<std::uint8_t> tail = buffer;
  flush_tail(*wal, buffer, channel.sender, totals, episode);
  EXPECT_EQ(drain_briefs(channel), (std::vector<std::string>{"segment sys 0 1000 10"}));
  EXPECT_EQ(syncs, 2);
  ASSERT_GE(first_fd, 0);
  struct stat first {};
  ASSERT_EQ(::fstat(first_fd, &first), 0);
  EXPECT_EQ(first.st_nlink, 0u);  // the first file was removed, not reused
  ::close(first_fd);
  EXPECT_EQ(read_bytes(tmp.path() / "sys" / "seg-00000000.pcm"), tail);
  EXPECT_EQ(test::read_lines(tmp.path() / "sys" / "manifest.jsonl").size(), 1u);
  EXPECT_EQ(totals.segments, 1u);
}

// A piece that fails twice gives up itself and everything after it: no
// later piece may hide the gap.
TEST(WriterTails, APieceThatFailsTwiceDropsTheRestWithOneError) {
  TempDir tmp;
  int writes = 0;
  SegmentFileCalls calls;
  calls.write = [&](int fd, std::span<const std::uint8_t> bytes, const fs::path& path) -> Status {
    if (++writes > 1) return vorn::err(path.string() + ": No space left on device");
    return write_all(fd, bytes, path);
  };
  auto wal = SegmentedWal::open(tmp.path(), "sys", nullptr, calls);
  ASSERT_TRUE(wal.ok()) << wal.error();
  auto channel = make_event_channel();
  WriterTotals totals;
  WriteEpisode episode;
  std::vector<std::uint8_t> buffer(480000 * 2 + 10, 3);
  flush_tail(*wal, buffer, channel.sender, totals, episode);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(drain_briefs(channel),
            (std::vector<std::string>{"segment sys 0 480000 5000", "error wal_write"}));
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(totals.segments, 1u);
  EXPECT_FALSE(fs::exists(tmp.path() / "sys" / "seg-00000001.pcm"));
}

TEST(WriterLog, AnEpisodeIsReportedOnceAndAgainOnlyForANewText) {
  WriteEpisode episode;
  const std::vector<std::pair<std::string, bool>> steps = {
      {"a", true}, {"a", false}, {"b", true}, {"b", false}, {"", false},  // "" = success
      {"b", true}, {"b", false}};
  for (const auto& [text, reported] : steps) {
    if (text.empty()) {
      episode.on_success();
      continue;
    }
    EXPECT_EQ(episode.on_failure(text), reported) << text;
  }
}

TEST(WriterLog, AFailedSegmentIsRetriedEveryCycleAndTheBacklogFollowsWithoutAGap) {
  WriterRig rig;
  const fs::path sys_dir = rig.tmp.path() / "sys";
  rig.script = [&](int k) {
    if (k < 1600) push_ramp(rig.sys.producer, kChunk, 1, static_cast<std::size_t>(k) * kChunk);
    // The track directory turns into a file for cycles 400..1399: every
    // segment file fails to open meanwhile.
    if (k == 399) {
      fs::remove_all(sys_dir);
      test::write_bytes(sys_dir, {});
    }
    if (k == 1399) {
      fs::remove(sys_dir);
      fs::create_directory(sys_dir);
    }
    if (k == 1600) rig.stop();
  };
  const auto events = rig.run();
  std::size_t errors = 0;
  std::vector<std::string> segments;
  for (const Event& e : events) {
    if (auto* err = std::get_if<Event::Error>(&e.body)) {
      EXPECT_EQ(err->code, "wal_write");
      ++errors;
    }
    if (std::holds_alternative<Event::Segment>(e.body)) segments.push_back(brief(e));
  }
  // 480000 bytes are first complete at cycle 500 and fail until cycle 1400
  // with the same text: one episode, one error.
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(segments,
            (std::vector<std::string>{"segment sys 0 480000 5000", "segment sys 1 480000 5000",
                                      "segment sys 2 480000 5000", "segment sys 3 96000 1000"}));
  std::vector<unsigned char> all;
  for (int seq = 0; seq < 4; ++seq) {
    auto part = read_bytes(sys_dir / ("seg-0000000" + std::to_string(seq) + ".pcm"));
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all, le_ramp(1600 * kChunk, 1));
}

TEST(WriterLog, AnUncreatableLogIsOneWalInitErrorAndNothingElse) {
  WriterRig rig;
  const fs::path dir = rig.tmp.path() / "log";
  fs::create_directory(dir);
  test::write_bytes(dir / "sys", {'x'});  // "sys" cannot become a directory
  int cycles = 0;
  rig.script = [&](int) { ++cycles; };
  const auto events = rig.run(std::nullopt, dir);
  ASSERT_EQ(events.size(), 1u);
  const auto& error = std::get<Event::Error>(events[0].body);
  EXPECT_EQ(error.code, "wal_init");
  EXPECT_EQ(error.message, (dir / "sys").string() + ": Not a directory");
  EXPECT_EQ(cycles, 0);
  EXPECT_FALSE(fs::exists(dir / "mic"));  // not tried after "sys" failed
}

TEST(WriterLog, WithAKeySegmentsAreEncrypted) {
  WriterRig rig;
  auto key = decode_wal_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  ASSERT_TRUE(key.ok());
  rig.script = [&](int k) {
    if (k == 0) push(rig.mic.producer, 500, 3);
    if (k == 1) rig.stop();
  };
  EXPECT_EQ(briefs(rig.run(std::move(*key))),
            (std::vector<std::string>{"segment mic 0 1000 10", "stopped 1 1000"}));
  const auto file = read_bytes(rig.tmp.path() / "mic" / "seg-00000000.pcm");
  ASSERT_EQ(file.size(), 1032u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "VRN1");
}

// A failure on the writer thread is reported, ends the session and still
// writes what arrived before "stopped".
TEST(WriterLog, AFailureEndsTheSessionWithAnErrorAndTheUsualStopped) {
  WriterRig rig;
  rig.script = [&](int k) {
    if (k == 0) push(rig.sys.producer, 500, 3);
    if (k == 1) throw std::bad_alloc();
  };
  const auto events = rig.run();
  EXPECT_EQ(briefs(events), (std::vector<std::string>{"error wal_write", "segment sys 0 1000 10",
                                                       "stopped 1 1000"}));
  EXPECT_EQ(std::get<Event::Error>(events[0].body).message, "写入线程异常终止：std::bad_alloc");
  EXPECT_FALSE(rig.running->load());
}

}  // namespace
}  // namespace vorn::audio
