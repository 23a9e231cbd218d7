// The microphone thread against the simulated machine, in lockstep with a
// manual clock: back-off, one warning per failure streak, the 48 kHz
// choice, stream errors, recovery, and the data and error callbacks.
#include "audio/capture/mic_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "audio/platform/sim/sim_hardware.h"
#include "audio/support/event_log.h"
#include "audio/support/manual_clock.h"
#include "audio/support/sim_machine.h"

namespace vorn::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::SimDeviceTraits;
using platform::SimHardware;
using platform::StreamError;
using platform::StreamErrorKind;
using test::Warning;
using ::testing::ElementsAre;
using Nanos = std::chrono::nanoseconds;

constexpr const char* kMicName = "VORN 模拟麦克风";

std::size_t count_of(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}

class MicThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_machine();
    mic_ = hw.default_input();
    auto ends = make_track_ring(RING_CAPACITY);
    consumer_ = std::move(ends.consumer);
    feed_ = TrackFeed{std::move(ends.producer), make_overflow_counter()};
    fill_ = feed_.fill;
  }

  void TearDown() override {
    if (thread_.joinable()) {
      running_->store(false);
      clock_.advance(MIC_SUPERVISE_POLL);
      thread_.join();
    }
  }

  // Runs the microphone thread until it first sleeps.
  void start() {
    thread_ = std::thread([this] {
      run_mic_capture(log_.sender(), running_, std::move(feed_),
                      MicEnv{&platform::default_input_host(), clock_.clock()});
      std::lock_guard lock(done_mu_);
      done_ = true;
      done_cv_.notify_all();
    });
    ASSERT_TRUE(clock_.wait_sleepers(1));
  }

  // Attempts so far: each begins by asking for the default input device.
  std::size_t attempts() {
    return count_of(hw.call_log(), "AudioObjectGetPropertyData(1,'dIn ')");
  }

  // Steps the clock until the next attempt has run; returns its time.
  Nanos next_attempt(Nanos limit = 60s) {
    const std::size_t before = attempts();
    EXPECT_TRUE(clock_.run_until([&] { return attempts() > before; }, limit));
    return clock_.now();
  }

  // Clears the running flag, moves time by `wake` and tells whether the
  // thread then ended by itself.
  bool ends_after(Nanos wake) {
    running_->store(false);
    clock_.advance(wake);
    std::unique_lock lock(done_mu_);
    const bool ended = done_cv_.wait_for(lock, 10s, [&] { return done_; });
    lock.unlock();
    if (ended) thread_.join();
    return ended;
  }

  std::size_t drain_ring() {
    std::size_t n = 0;
    std::int16_t s;
    while (consumer_.pop(s)) ++n;
    return n;
  }

  SimHardware& hw = platform::sim_hardware();
  platform::AudioObjectID mic_ = 0;
  test::ManualClock clock_;
  test::EventLog log_;
  SharedFlag running_ = make_shared_flag(true);
  TrackFeed feed_;
  SharedFill fill_;
  RingConsumer consumer_;
  std::thread thread_;
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

// Audio in 10 ms periods up to `until`, as the device plays it; a poll
// of the microphone thread that falls due runs before the period ending
// then is played.
void play_until(test::ManualClock& clock, SimHardware& hw, Nanos until) {
  while (clock.now() < until) {
    clock.advance(10ms);
    ASSERT_TRUE(clock.wait_sleepers(1));
    hw.render(10ms);
  }
}

TEST_F(MicThreadTest, NoDeviceReportsOnceBacksOffAndRecoversWhenPluggedIn) {
  hw.set_default_input(0);
  start();
  std::vector<Nanos> times{clock_.now()};
  for (int i = 0; i < 6; ++i) times.push_back(next_attempt());
  EXPECT_THAT(times, ElementsAre(0ms, 500ms, 1500ms, 3500ms, 7500ms, 12500ms, 17500ms));
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"mic_no_device", "无默认输入设备"}));

  hw.set_default_input(mic_);
  EXPECT_EQ(next_attempt(), 22500ms);
  // The track has never recorded: it recovers with its first audio, which
  // the 22.5 s since the start precede as silence (settled LEAD_IN_SETTLE
  // after that audio, seen at the next poll).
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"mic_no_device", "无默认输入设备"}));
  hw.set_signal(mic_, 0.5f);
  play_until(clock_, hw, 22510ms + LEAD_IN_SETTLE);
  ASSERT_TRUE(clock_.step());
  EXPECT_EQ(clock_.now(), 22600ms + LEAD_IN_SETTLE);
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"mic_no_device", "无默认输入设备"},
                          Warning{"mic_stream_recovered",
                                  std::string("麦克风采集已恢复（设备 ") + kMicName + "）", 22500}));
  EXPECT_EQ(drain_ring(), (LEAD_IN_SETTLE / 10ms + 1) * 480);
  EXPECT_TRUE(ends_after(MIC_SUPERVISE_POLL));
  EXPECT_TRUE(hw.input_streams().empty());
}

TEST_F(MicThreadTest, WaitEndsAtNextStepAfterRunningCleared) {
  hw.set_default_input(0);
  start();
  next_attempt();
  clock_.step();  // inside the 1000 ms wait
  EXPECT_TRUE(ends_after(MIC_WAIT_STEP));
  EXPECT_EQ(log_.warnings().size(), 1u);
}

TEST_F(MicThreadTest, RunningClearedWhileStreamingDropsStreamAndSendsNothing) {
  start();
  ASSERT_EQ(hw.input_streams().size(), 1u);
  EXPECT_TRUE(hw.input_streams()[0].playing);
  EXPECT_TRUE(ends_after(MIC_SUPERVISE_POLL));
  EXPECT_TRUE(hw.input_streams().empty());
  EXPECT_TRUE(log_.warnings().empty());
}

struct RateCase {
  const char* name;
  std::vector<platform::InputRange> ranges;
  bool ranges_unreadable;
  std::uint32_t stream_rate;
  std::size_t ring_samples_per_10ms;  // 441 frames at 44.1 kHz resample to about 480
  bool mismatch_warning;
};

class MicRateTest : public MicThreadTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(MicRateTest, ChoosesRateAndWarnsOncePerRateChange) {
  const RateCase& c = GetParam();
  SimDeviceTraits traits;
  traits.name = "USB 麦克风";
  traits.nominal_rate = 44100;
  traits.input_channels = 2;
  traits.input_format = SampleFormat::I16;
  traits.input_ranges = c.ranges;
  const auto usb = hw.add_device(traits);
  if (c.ranges_unreadable)
    hw.set_input_faults(usb, platform::SimInputFaults{{}, std::string("无法列出配置"), {}, {}});
  hw.set_default_input(usb);
  start();

  const auto streams = hw.input_streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].config.sample_rate, c.stream_rate);
  EXPECT_EQ(streams[0].config.channels, 2);
  EXPECT_EQ(streams[0].format, SampleFormat::I16);
  hw.set_signal(usb, 0.25f);
  play_until(clock_, hw, 10ms);
  // Ratio 1.0 would pass 441 frames through; 0.91875 gives 480 (or 481 by
  // accumulated rounding of the read position).
  EXPECT_NEAR(static_cast<double>(drain_ring()), c.ring_samples_per_10ms, 1.0);

  // A new attempt on the same device does not warn again.
  hw.raise_stream_error(usb, StreamError{StreamErrorKind::BackendSpecific, "断开"});
  next_attempt();
  ASSERT_EQ(hw.input_streams().size(), 1u);
  std::vector<Warning> expected;
  if (c.mismatch_warning) expected.push_back({"mic_sample_rate_mismatch", "44100Hz/2ch"});
  expected.push_back({"mic_stream", "断开"});
  // The track recorded before the error: the 590 ms from its last buffer
  // to the new stream are filled, whatever the device's rate.
  expected.push_back({"mic_stream_recovered", "麦克风采集已恢复（设备 USB 麦克风）", 590});
  EXPECT_EQ(log_.warnings(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, MicRateTest,
    ::testing::Values(
        RateCase{"no_48k_range", {{2, 8000, 44100, SampleFormat::I16}}, false, 44100, 480, true},
        RateCase{"48k_range_of_default_format", {{2, 44100, 96000, SampleFormat::I16}}, false,
                 48000, 480, false},
        RateCase{"48k_range_of_other_format", {{2, 44100, 96000, SampleFormat::F32}}, false, 44100,
                 480, true},
        RateCase{"ranges_unreadable", {{2, 44100, 96000, SampleFormat::I16}}, true, 44100, 480,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicThreadTest, DeviceRateAt48kPassesThroughWithoutResampling) {
  start();
  hw.render(10ms);
  EXPECT_EQ(drain_ring(), 480u);
  EXPECT_TRUE(log_.warnings().empty());
}

struct FailureCase {
  const char* name;
  void (*arrange)(SimHardware&, platform::AudioObjectID mic);
  Warning warning;
};

class MicFailureTest : public MicThreadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MicFailureTest, FirstFailureIsReportedThenRetriedQuietlyWithBackoff) {
  const FailureCase& c = GetParam();
  c.arrange(hw, mic_);
  start();
  EXPECT_EQ(next_attempt(), 500ms);
  EXPECT_EQ(next_attempt(), 1500ms);
  EXPECT_THAT(log_.warnings(), ElementsAre(c.warning));
  EXPECT_TRUE(hw.input_streams().empty());
}

void set_format(SimHardware& hw, platform::AudioObjectID mic, SampleFormat f) {
  hw.remove_device(mic);
  SimDeviceTraits traits;
  traits.name = kMicName;
  traits.input_channels = 1;
  traits.input_format = f;
  hw.set_default_input(hw.add_device(traits));
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, MicFailureTest,
    ::testing::Values(
        FailureCase{"format_i24",
                    [](SimHardware& hw, auto mic) { set_format(hw, mic, SampleFormat::I24); },
                    {"mic_unsupported_format", "未支持的采样格式 I24"}},
        FailureCase{"format_dsd",
                    [](SimHardware& hw, auto mic) { set_format(hw, mic, SampleFormat::DsdU16); },
                    {"mic_unsupported_format", "未支持的采样格式 DsdU16"}},
        FailureCase{"no_config",
                    [](SimHardware& hw, auto mic) {
                      hw.set_input_faults(mic, {std::string("没有输入流"), {}, {}, {}});
                    },
                    {"mic_no_config", std::string("设备 ") + kMicName + " 无可用输入配置：没有输入流"}},
        FailureCase{"build_refused",
                    [](SimHardware& hw, auto mic) {
                      hw.set_input_faults(mic, {{}, {}, std::string("格式被拒"), {}});
                    },
                    {"mic_build_failed", std::string("设备 ") + kMicName + " 建流失败：格式被拒"}},
        FailureCase{"play_refused",
                    [](SimHardware& hw, auto mic) {
                      hw.set_input_faults(mic, {{}, {}, {}, std::string("设备忙")});
                    },
                    {"mic_play_failed", std::string("设备 ") + kMicName + " 启动失败：设备忙"}},
        FailureCase{"name_unreadable_uses_placeholder",
                    [](SimHardware& hw, auto mic) {
                      hw.fail(platform::SimCall::GetProperty, -1, platform::kAudioObjectPropertyName);
                      hw.set_input_faults(mic, {{}, {}, std::string("x"), {}});
                    },
                    {"mic_build_failed", "设备 未知设备 建流失败：x"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StreamErrorCase {
  const char* name;
  StreamErrorKind kind;
  const char* message;  // null: the error carries none
  std::string text;
};

class MicStreamErrorTest : public MicThreadTest,
                           public ::testing::WithParamInterface<StreamErrorCase> {};

TEST_P(MicStreamErrorTest, StreamIsDroppedWithinAPollAndRetried500msLater) {
  start();
  ASSERT_EQ(hw.input_streams().size(), 1u);
  clock_.advance(30ms);  // the error lands mid-poll
  const StreamErrorCase& c = GetParam();
  StreamError error{c.kind, std::nullopt};
  if (c.message) error.message = c.message;
  hw.raise_stream_error(mic_, error);
  ASSERT_TRUE(clock_.step());
  EXPECT_EQ(clock_.now(), 100ms);
  EXPECT_TRUE(hw.input_streams().empty());
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"mic_stream", c.text}));
  EXPECT_EQ(next_attempt(), 600ms);
  EXPECT_EQ(hw.input_streams().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MicStreamErrorTest,
    ::testing::Values(
        StreamErrorCase{"with_message", StreamErrorKind::BackendSpecific, "驱动崩溃", "驱动崩溃"},
        StreamErrorCase{"empty_message", StreamErrorKind::BackendSpecific, "", ""},
        StreamErrorCase{"kind_only", StreamErrorKind::DeviceNotAvailable, nullptr,
                        std::string(platform::stream_error_kind_text(
                            StreamErrorKind::DeviceNotAvailable))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicThreadTest, FailureAfterRecoveryIsReportedAgainWithShortestWait) {
  hw.set_input_faults(mic_, {{}, {}, {}, std::string("设备忙")});
  start();
  hw.set_input_faults(mic_, {});
  EXPECT_EQ(next_attempt(), 500ms);  // plays; the back-off has grown to 1000 ms
  play_until(clock_, hw, 510ms);     // its first audio, then it fails at once
  hw.raise_stream_error(mic_, StreamError{StreamErrorKind::BackendSpecific, "掉线"});
  EXPECT_EQ(next_attempt(), 1100ms);  // seen at 600 ms, then 500 ms, not 1000 ms
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"mic_play_failed", std::string("设备 ") + kMicName + " 启动失败：设备忙"},
                          Warning{"mic_stream_recovered",
                                  std::string("麦克风采集已恢复（设备 ") + kMicName + "）", 500},
                          Warning{"mic_stream", "掉线"},
                          Warning{"mic_stream_recovered",
                                  std::string("麦克风采集已恢复（设备 ") + kMicName + "）", 590}));
}

TEST_F(MicThreadTest, TheOutageOfARecordingTrackIsFilledAndReportedOnRecovery) {
  hw.set_signal(mic_, 0.5f);
  start();
  play_until(clock_, hw, 50ms);  // 2400 samples, in step with the clock
  hw.raise_stream_error(mic_, StreamError{StreamErrorKind::DeviceNotAvailable, "拔出"});
  ASSERT_TRUE(clock_.step());  // seen at 100 ms
  EXPECT_EQ(fill_->outage.load(), 0u) << "nothing is owed before a stream resumes";
  EXPECT_EQ(next_attempt(), 600ms);
  // From the last buffer at 50 ms to the new stream at 600 ms.
  EXPECT_EQ(fill_->outage.load(), 550u * 48);
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"mic_stream", "拔出"},
                          Warning{"mic_stream_recovered",
                                  std::string("麦克风采集已恢复（设备 ") + kMicName + "）", 550}));
  EXPECT_EQ(drain_ring(), 2400u);
  clock_.advance(10ms);
  hw.render(10ms);
  EXPECT_EQ(drain_ring(), 480u);
}

TEST_F(MicThreadTest, FailedAttemptsOfAnOutageAreFilledOnceInTotal) {
  hw.set_signal(mic_, 0.5f);
  start();
  play_until(clock_, hw, 50ms);
  // Built but not started twice: the outage runs on over both attempts.
  hw.set_input_faults(mic_, {{}, {}, {}, std::string("设备忙")});
  hw.raise_stream_error(mic_, StreamError{StreamErrorKind::BackendSpecific, "掉线"});
  EXPECT_EQ(next_attempt(), 600ms);
  EXPECT_EQ(next_attempt(), 1600ms);
  hw.set_input_faults(mic_, {});
  EXPECT_EQ(next_attempt(), 3600ms);
  EXPECT_EQ(fill_->outage.load(), 3550u * 48) << "from the last buffer to the stream that plays";
  const auto warnings = log_.warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1].code, "mic_stream_recovered");
  EXPECT_EQ(warnings[1].filled_ms, std::optional<std::uint64_t>(3550));
}

// A microphone missing since the start records once it is plugged in, and
// its track begins at the start all the same: the time before its first
// audio is silence, which the recovery reports. What the recovery carries
// does not depend on whether that audio comes while the stream starts (as
// a sound server may deliver it) or after.
struct LateMicCase {
  const char* name;
  bool delivers_on_start;
  Nanos first_sample;  // of its first audio
};

class MicLateStartTest : public MicThreadTest, public ::testing::WithParamInterface<LateMicCase> {};

TEST_P(MicLateStartTest, RecoversWithItsFirstAudioAndTheTimeBeforeItAsSilence) {
  const LateMicCase& c = GetParam();
  SimDeviceTraits traits;
  traits.name = "USB 麦克风";
  traits.input_channels = 1;
  traits.signal = 0.5f;
  traits.delivers_on_start = c.delivers_on_start;
  const auto usb = hw.add_device(traits);
  hw.set_default_input(0);
  start();
  EXPECT_EQ(next_attempt(), 500ms);
  hw.set_default_input(usb);
  EXPECT_EQ(next_attempt(), 1500ms);  // plays
  // Recovered once the lead-in has settled, LEAD_IN_SETTLE after the first
  // audio, at the poll that follows.
  play_until(clock_, hw, 1490ms + LEAD_IN_SETTLE);
  EXPECT_EQ(log_.warnings().size(), 1u);
  play_until(clock_, hw, 1510ms + LEAD_IN_SETTLE);
  ASSERT_TRUE(clock_.step());
  EXPECT_EQ(clock_.now(), 1600ms + LEAD_IN_SETTLE);
  const std::uint64_t lead_ms = static_cast<std::uint64_t>(c.first_sample / 1ms);
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"mic_no_device", "无默认输入设备"},
                          Warning{"mic_stream_recovered", "麦克风采集已恢复（设备 USB 麦克风）",
                                  lead_ms}));
  ASSERT_TRUE(fill_->lead_settled.load());
  EXPECT_EQ(fill_->lead_samples.load(), lead_ms * 48);
  EXPECT_EQ(fill_->outage.load(), 0u) << "no outage before the first audio";
  EXPECT_EQ(drain_ring(), (LEAD_IN_SETTLE / 10ms + (c.delivers_on_start ? 2 : 1)) * 480);
}

INSTANTIATE_TEST_SUITE_P(
    FirstAudio, MicLateStartTest,
    ::testing::Values(
        // Its first 10 ms come within the start, at 1500 ms.
        LateMicCase{"within_the_start", true, 1490ms},
        // They come 10 ms after it.
        LateMicCase{"after_the_start", false, 1500ms}),
    [](const auto& info) { return std::string(info.param.name); });

// Until the track has recorded, a stream that fails before any audio does
// not end the streak: no second warning, the back-off goes on growing, and
// the recovery comes with the audio of a later stream.
TEST_F(MicThreadTest, AStreamThatFailsBeforeTheFirstAudioContinuesTheStreak) {
  hw.set_default_input(0);
  start();
  EXPECT_EQ(next_attempt(), 500ms);
  hw.set_default_input(mic_);
  EXPECT_EQ(next_attempt(), 1500ms);  // plays, delivers nothing
  hw.raise_stream_error(mic_, StreamError{StreamErrorKind::BackendSpecific, "掉线"});
  EXPECT_EQ(next_attempt(), 3600ms);  // seen at 1600 ms, then the 2000 ms wait
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"mic_no_device", "无默认输入设备"}));
  hw.set_signal(mic_, 0.5f);
  play_until(clock_, hw, 3610ms + LEAD_IN_SETTLE);
  ASSERT_TRUE(clock_.step());
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"mic_no_device", "无默认输入设备"},
                          Warning{"mic_stream_recovered",
                                  std::string("麦克风采集已恢复（设备 ") + kMicName + "）", 3600}));
  EXPECT_EQ(fill_->lead_samples.load(), 3600u * 48);
}

// A track that never records stays empty: no silence at all, not even
// for a stream that ran.
TEST_F(MicThreadTest, AStreamThatNeverDeliversOwesNothing) {
  hw.set_default_input(0);
  start();
  hw.set_default_input(mic_);
  EXPECT_EQ(next_attempt(), 500ms);
  clock_.run_until([] { return false; }, 3s);
  EXPECT_TRUE(ends_after(MIC_SUPERVISE_POLL));
  EXPECT_FALSE(fill_->lead_ready.load());
  EXPECT_EQ(fill_->outage.load(), 0u);
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"mic_no_device", "无默认输入设备"}));
}

TEST_F(MicThreadTest, UnpluggedDeviceIsReplacedByTheNewDefault) {
  SimDeviceTraits traits;
  traits.name = "耳机麦克风";
  traits.input_channels = 1;
  const auto headset = hw.add_device(traits);
  start();
  hw.remove_device(mic_);
  hw.set_default_input(headset);
  clock_.step();
  EXPECT_EQ(next_attempt(), 600ms);
  const auto streams = hw.input_streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].device, headset);
}

// --- Callbacks ---------------------------------------------------------------

struct SinkFixture {
  SinkFixture() {
    auto ends = make_track_ring(16);
    consumer = std::move(ends.consumer);
    sink = std::make_shared<LockedMicSink>(std::move(ends.producer), make_overflow_counter());
  }
  std::vector<std::int16_t> drain() {
    std::vector<std::int16_t> out;
    std::int16_t s;
    while (consumer.pop(s)) out.push_back(s);
    return out;
  }
  RingConsumer consumer;
  SharedMicSink sink;
};

TEST(MicCallbacks, DataCallbackTakesChannelZeroOfWholeFramesOnly) {
  SinkFixture f;
  const std::int16_t buffer[] = {100, -5, 200, -6, 300};
  on_mic_data<std::int16_t>(*f.sink, buffer, 2);
  EXPECT_THAT(f.drain(), ElementsAre(100, 200));
  on_mic_data<std::int16_t>(*f.sink, buffer, 0);
  EXPECT_TRUE(f.drain().empty());
}

TEST(MicCallbacks, DataCallbackDropsBufferWhileSinkIsLocked) {
  SinkFixture f;
  const float buffer[] = {0.5f, 0.5f};
  {
    std::lock_guard held(f.sink->lock);
    on_mic_data<float>(*f.sink, buffer, 1);
  }
  EXPECT_TRUE(f.drain().empty());
  EXPECT_EQ(f.sink->sink.overflow->load(), 0u);  // dropped, not counted
  on_mic_data<float>(*f.sink, buffer, 1);
  EXPECT_THAT(f.drain(), ElementsAre(16383, 16383));
}

TEST(MicCallbacks, ErrorCallbackStoresTextBeforeFlagAndLaterErrorReplacesIt) {
  StreamFault fault;
  on_mic_stream_error(fault, StreamError{StreamErrorKind::BackendSpecific, "第一"});
  EXPECT_TRUE(fault.failed.load());
  EXPECT_EQ(fault.text, "第一");
  on_mic_stream_error(fault, StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
  EXPECT_EQ(fault.text, platform::stream_error_kind_text(StreamErrorKind::DeviceNotAvailable));
}

}  // namespace
}  // namespace vorn::audio
