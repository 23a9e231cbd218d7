// SystemTap and its supervisor against the simulated machine, in lockstep
// with a manual clock: start and its failures, the debounce, rebuilds with
// their ratio and warnings, retries, and the frames callback.
#include "audio/capture/tap_supervisor.h"
#include "audio/capture/tap_supervisor_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/platform/sim/sim_hardware.h"
#include "audio/support/event_log.h"
#include "audio/support/manual_clock.h"
#include "audio/support/sim_machine.h"
#include "audio/capture/tap_module.h"

namespace vorn::audio {
namespace {

using namespace std::chrono_literals;
using platform::AudioObjectID;
using platform::SimCall;
using platform::SimDeviceTraits;
using platform::SimHardware;
using test::Warning;
using ::testing::ElementsAre;
using Nanos = std::chrono::nanoseconds;

// Non-finite rates used to check the ratio and the message text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class SystemTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_machine();
    // fill_ is copied from feed_ before feed_ is moved into the tap, so tests can still read the
    // fill counters afterwards.
    auto ends = make_track_ring(RING_CAPACITY);
    consumer_ = std::move(ends.consumer);
    overflow_ = make_overflow_counter();
    feed_ = TrackFeed{std::move(ends.producer), overflow_};
    fill_ = feed_.fill;
  }

  // The tap is destroyed first, which stops its supervisor; the module stop and notify reset then
  // clear anything a direct shim start left.
  void TearDown() override {
    destroy();
    vorn_systap_stop();
    vorn_systap_set_notify(nullptr);
  }

  // The supervisor sleeps on the manual clock, so the test decides when it wakes; threads are
  // real.
  SystemTapEnv env() { return SystemTapEnv{clock_.clock(), spawn_named_thread}; }

  // Starts the tap; returns once its supervisor sleeps.
  void start() {
    auto tap = SystemTap::start(std::move(feed_), log_.sender(), env());
    ASSERT_TRUE(tap.ok()) << tap.error();
    tap_.emplace(std::move(tap).value());
    // Waiting for one sleeper means the supervisor has reached its first sleep, so later clock
    // advances are seen by it.
    ASSERT_TRUE(clock_.wait_sleepers(1));
  }

  // Destroys the tap; its supervisor only wakes on the manual clock.
  void destroy() {
    if (!tap_) return;
    std::atomic<bool> done{false};
    // The destructor waits for the supervisor, which only wakes when the manual clock moves;
    // resetting on another thread lets this thread keep advancing by one poll until it returns.
    std::thread destroyer([&] {
      tap_.reset();
      done = true;
    });
    while (!done) {
      clock_.advance(SUPERVISOR_POLL);
      std::this_thread::yield();
    }
    destroyer.join();
  }

  std::size_t tap_creations() {
    const auto log = hw.call_log();
    // Creations are counted by their exact call-log text.
    return static_cast<std::size_t>(
        std::count(log.begin(), log.end(), "AudioHardwareCreateProcessTap(0)"));
  }

  // Steps until the next tap creation; returns its time.
  Nanos next_rebuild(Nanos limit = 10s) {
    const std::size_t before = tap_creations();
    // Steps the manual clock until a new tap creation shows up or limit passes; a timeout fails
    // the test.
    EXPECT_TRUE(clock_.run_until([&] { return tap_creations() > before; }, limit));
    return clock_.now();
  }

  void change_output(AudioObjectID device) {
    // flush_notifications delivers the queued listener calls before this returns.
    hw.set_default_output(device);
    hw.flush_notifications();
  }

  AudioObjectID add_output(const char* name, double rate, std::uint32_t channels = 2) {
    SimDeviceTraits traits;
    traits.name = name;
    traits.nominal_rate = rate;
    traits.output_channels = channels;
    return hw.add_device(traits);
  }

  std::string aggregate_main_uid() {
    const auto aggs = hw.aggregates();
    // Returns an empty string unless there is exactly one aggregate.
    if (aggs.size() != 1) return "";
    return *platform::cf::find(aggs[0].description, "master")->as_string();
  }

  // The machine plays 10 ms after each 10 ms of time, up to `until`.
  void play_until(Nanos until) {
    while (clock_.now() < until) {
      // The clock moves first, so each render covers the 10 ms that just passed.
      clock_.advance(10ms);
      hw.render(10ms);
    }
  }

  std::vector<std::int16_t> drain_ring() {
    std::vector<std::int16_t> out;
    std::int16_t s;
    while (consumer_.pop(s)) out.push_back(s);
    return out;
  }

  SimHardware& hw = platform::sim_hardware();
  test::ManualClock clock_;
  test::EventLog log_;
  SharedOverflow overflow_;
  TrackFeed feed_;
  SharedFill fill_;
  RingConsumer consumer_;
  std::optional<SystemTap> tap_;
};

TEST_F(SystemTapTest, StartFeedsSysTrackUntilDestroyed) {
  // A 0.5 float signal must come out as int16 16383, not 16384.
  hw.set_signal(hw.default_output(), 0.5f);
  start();
  EXPECT_EQ(tap_->rate(), 48000.0);
  EXPECT_EQ(tap_->channels(), 2u);
  EXPECT_TRUE(tap_->has_supervisor());
  hw.render(10ms);
  const auto samples = drain_ring();
  // 10 ms at 48000 Hz gives 480 samples on the ring, one per frame.
  ASSERT_EQ(samples.size(), 480u);
  EXPECT_EQ(samples.front(), 16383);

  destroy();
  EXPECT_TRUE(hw.taps().empty());
  EXPECT_EQ(hw.io_procs(), 0u);
  // A use count of 1 means the tap's sink has released its share of the overflow counter.
  EXPECT_EQ(overflow_.use_count(), 1) << "sink not freed";
  EXPECT_TRUE(log_.warnings().empty());
}

struct StartFailure {
  const char* name;
  void (*arrange)(SimHardware&);
  const char* text;
};

class SystemTapStartFailureTest : public SystemTapTest,
                                  public ::testing::WithParamInterface<StartFailure> {};

TEST_P(SystemTapStartFailureTest, ReturnsModuleTextAndLeavesNoThreadOrSink) {
  GetParam().arrange(hw);
  int spawns = 0;
  SystemTapEnv e = env();
  e.spawn = [&](const std::string& name, std::function<void()> body) {
    ++spawns;
    return spawn_named_thread(name, std::move(body));
  };
  // The flag is preset so the test can show that the failing start clears it.
  DEVICE_CHANGED = true;
  auto tap = SystemTap::start(std::move(feed_), log_.sender(), e);
  ASSERT_FALSE(tap.ok());
  EXPECT_EQ(tap.error(), GetParam().text);
  // A failed start spawns no supervisor thread.
  EXPECT_EQ(spawns, 0);
  EXPECT_EQ(overflow_.use_count(), 1) << "sink not freed";
  EXPECT_FALSE(DEVICE_CHANGED.load());
  EXPECT_TRUE(hw.taps().empty());
  // The notify callback stays registered.
  change_output(hw.default_output());
  // After the failure, a default-output change still sets the flag.
  EXPECT_TRUE(DEVICE_CHANGED.load());
}

INSTANTIATE_TEST_SUITE_P(
    Module, SystemTapStartFailureTest,
    ::testing::Values(
        StartFailure{"no_permission", [](SimHardware& hw) { hw.set_permission(false); },
                     "未获「屏幕与系统音频录制」授权：系统会把系统声全部填零。请在 系统设置 › "
                     "隐私与安全性 › 屏幕与系统音频录制 中允许 VORN"},
        StartFailure{"no_output",
                     [](SimHardware& hw) {
                       hw.set_default_output(0);
                       hw.flush_notifications();
                     },
                     "无法取得默认输出设备 UID（无输出设备？）"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemTapTest, SupervisorThatCannotStartIsReportedAndTapStillRecords) {
  SystemTapEnv e = env();
  e.spawn = [](const std::string&, std::function<void()>) -> Result<std::thread> {
    // The spawn fails, so the tap runs with no supervisor.
    return vorn::err("Resource temporarily unavailable");
  };
  auto tap = SystemTap::start(std::move(feed_), log_.sender(), e);
  ASSERT_TRUE(tap.ok());
  EXPECT_FALSE(tap->has_supervisor());
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"system_audio_supervisor_failed",
                                  "设备切换自愈线程未启动：Resource temporarily "
                                  "unavailable（会中换输出设备将丢失远端语音）"}));
  hw.render(10ms);
  EXPECT_EQ(drain_ring().size(), 480u);
  change_output(add_output("USB", 44100));
  // With no supervisor, the output change is never followed, so there is still only one tap
  // creation.
  EXPECT_EQ(tap_creations(), 1u);  // changes are not followed
}

TEST_F(SystemTapTest, SupervisorThreadCarriesItsName) {
  std::string seen;
  auto thread = spawn_named_thread(SUPERVISOR_THREAD_NAME, [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  });
  ASSERT_TRUE(thread.ok());
  thread->join();
  EXPECT_EQ(seen, "vorn-systap-sup");  // Linux keeps 15 bytes
}

TEST_F(SystemTapTest, BurstOfThreeChangesGivesOneRebuildAfterDebounce) {
  const AudioObjectID first = hw.default_output();
  const AudioObjectID usb = add_output("USB", 48000);
  start();
  change_output(usb);  // t = 0
  ASSERT_TRUE(clock_.step());
  // The supervisor takes the first change at its 100 ms poll; the rebuild still lands at 500 ms
  // although the last change came at 250 ms, so later changes do not restart the debounce, and the
  // rebuild uses the device current then.
  clock_.advance(50ms);
  change_output(first);  // t = 150, inside the debounce
  ASSERT_TRUE(clock_.step());
  clock_.advance(50ms);
  change_output(usb);  // t = 250
  EXPECT_EQ(next_rebuild(), 500ms);
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"system_audio_device_changed", "48000Hz/2ch"}));
  EXPECT_EQ(aggregate_main_uid(), "VORN-SIM-" + std::to_string(usb));

  // No further rebuild happens over the next 5 s.
  clock_.run_until([] { return false; }, 5s);
  EXPECT_EQ(tap_creations(), 2u);
}

TEST_F(SystemTapTest, RebuildOn44100StereoSetsRatioAndKeepsFirstRate) {
  start();
  const AudioObjectID usb = add_output("USB", 44100);
  change_output(usb);
  EXPECT_EQ(next_rebuild(), 500ms);
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"system_audio_device_changed", "44100Hz/2ch"}));
  // The ratio is device rate over 48000: 44100 / 48000 = 0.91875. rate() keeps the first tap's
  // 48000.
  EXPECT_EQ(tap_->sink().resampler.ratio(), 0.91875);
  EXPECT_EQ(tap_->rate(), 48000.0);
  EXPECT_EQ(tap_->channels(), 2u);
  hw.render(10ms);  // 441 frames
  // 441 device frames are resampled to about 480 track samples.
  EXPECT_NEAR(static_cast<double>(drain_ring().size()), 480.0, 1.0);
}

TEST_F(SystemTapTest, RateChangeOfTappedDeviceRebuildsAtNewRate) {
  start();
  hw.set_nominal_rate(hw.default_output(), 96000);
  hw.flush_notifications();
  next_rebuild();
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"system_audio_device_changed", "96000Hz/2ch"}));
  EXPECT_EQ(tap_->sink().resampler.ratio(), 2.0);
}

TEST_F(SystemTapTest, FailedRebuildLeavesNoTapAndIsRetriedEverySecond) {
  start();
  // The next two tap creations fail: the rebuild at 500 ms and its retry 1 s later; the second
  // retry, at 2500 ms, succeeds.
  hw.fail(SimCall::CreateProcessTap, -1, 0, 2);
  change_output(add_output("USB", 48000));
  EXPECT_EQ(next_rebuild(), 500ms);
  EXPECT_TRUE(hw.taps().empty());
  EXPECT_EQ(next_rebuild(), 1500ms);
  EXPECT_EQ(next_rebuild(), 2500ms);
  EXPECT_EQ(hw.taps().size(), 1u);
  const Warning failed{"system_audio_rebuild_failed",
                       "输出设备切换后重建系统声采集失败：创建 Process Tap 失败 "
                       "OSStatus=-1（多为系统声录制授权未开）（正在重试）"};
  EXPECT_THAT(log_.warnings(),
              ElementsAre(failed, failed, Warning{"system_audio_device_changed", "48000Hz/2ch"}));
  clock_.run_until([] { return false; }, 6s);
  // Four creations in all: the first start, two failures and one success.
  EXPECT_EQ(tap_creations(), 4u) << "no retry after a success";
}

// The time between the old tap's last buffer and the tap that starts is
// silence on the track, failed starts included; the successful rebuild's
// warning carries it.
TEST_F(SystemTapTest, ARebuildFillsTheTimeNoTapDeliveredAndReportsIt) {
  start();
  while (clock_.now() < 50ms) {  // 2400 samples, in step with the clock
    clock_.advance(10ms);
    hw.render(10ms);
  }
  hw.fail(SimCall::CreateProcessTap, -1, 0, 1);
  change_output(add_output("USB", 48000));  // seen at 100 ms
  EXPECT_EQ(next_rebuild(), 500ms);
  // Silence owed runs from the last buffer at 50 ms to the failed rebuild at 500 ms: 450 ms × 48
  // samples per ms.
  EXPECT_EQ(fill_->outage.load(), 450u * 48);
  EXPECT_EQ(next_rebuild(), 1500ms);
  // After the successful retry at 1500 ms the gap is 1450 ms, and the warning carries 1450.
  EXPECT_EQ(fill_->outage.load(), 1450u * 48);
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"system_audio_rebuild_failed",
                                  "输出设备切换后重建系统声采集失败：创建 Process Tap 失败 "
                                  "OSStatus=-1（多为系统声录制授权未开）（正在重试）"},
                          Warning{"system_audio_device_changed", "48000Hz/2ch", 1450}));
  // A later switch while recording owes only its own gap.
  clock_.advance(10ms);
  hw.render(10ms);  // t = 1510 ms
  change_output(add_output("Dock", 48000));
  EXPECT_EQ(next_rebuild(), 2000ms);
  // The last buffer ends at 1510 ms and the rebuild is at 2000 ms, so this switch adds 490 ms.
  EXPECT_EQ(fill_->outage.load(), (1450u + 490) * 48);
  EXPECT_EQ(log_.warnings().back(), (Warning{"system_audio_device_changed", "48000Hz/2ch", 490}));
  // The ring holds only the six rendered 10 ms blocks, 6 × 480; the owed silence is kept in fill_
  // and is not pushed.
  EXPECT_EQ(drain_ring().size(), 2880u);
}

// A tap that runs from the start but whose first audio comes late: the
// time before that audio is silence in front of the track, so the track
// begins at the start. No warning carries it.
TEST_F(SystemTapTest, ATapWhoseFirstAudioComesLateBeginsTheTrackAtTheStart) {
  const AudioObjectID out = hw.default_output();
  // A stalled device delivers nothing until released.
  hw.set_stalled(out, true);
  hw.set_signal(out, 0.5f);
  start();
  clock_.run_until([] { return false; }, 700ms);
  EXPECT_FALSE(fill_->lead_ready.load());
  hw.set_stalled(out, false);
  // The first render after release, at 710 ms, covers 700 to 710 ms, so 700 ms × 48 of lead-in
  // goes in front of the track.
  play_until(710ms + LEAD_IN_SETTLE);
  ASSERT_TRUE(fill_->lead_settled.load());
  EXPECT_EQ(fill_->lead_samples.load(), 700u * 48);
  EXPECT_EQ(fill_->origin_ns.load(), 0);
  EXPECT_EQ(fill_->outage.load(), 0u);
  // One 480-sample block per render from 710 ms through 710 ms plus LEAD_IN_SETTLE.
  EXPECT_EQ(drain_ring().size(), (LEAD_IN_SETTLE / 10ms + 1) * 480);
  EXPECT_TRUE(log_.warnings().empty());
}

// A rebuild before the track's first audio reports no silence, whether the
// new tap's first audio comes while it starts or after: that audio is the
// track's first, and the lead-in in front of it reaches back to the start.
struct FirstAudioCase {
  const char* name;
  bool delivers_on_start;
  Nanos first_sample;
};

class SystemTapFirstAudioTest : public SystemTapTest,
                                public ::testing::WithParamInterface<FirstAudioCase> {};

TEST_P(SystemTapFirstAudioTest, ARebuildBeforeTheFirstAudioCarriesNoFill) {
  const FirstAudioCase& c = GetParam();
  // The first device stalls, so no audio arrives before the rebuild.
  hw.set_stalled(hw.default_output(), true);
  start();
  SimDeviceTraits traits;
  traits.name = "USB";
  traits.output_channels = 2;
  traits.signal = 0.5f;
  // When the device delivers on start, its first buffer comes during the rebuild at 500 ms and
  // covers the 10 ms before it (490 ms); otherwise the first render after 500 ms gives 500 ms.
  traits.delivers_on_start = c.delivers_on_start;
  change_output(hw.add_device(traits));
  EXPECT_EQ(next_rebuild(), 500ms);
  EXPECT_EQ(fill_->lead_ready.load(), c.delivers_on_start);
  play_until(510ms + LEAD_IN_SETTLE);
  EXPECT_THAT(log_.warnings(), ElementsAre(Warning{"system_audio_device_changed", "48000Hz/2ch"}));
  ASSERT_TRUE(fill_->lead_settled.load());
  EXPECT_EQ(fill_->lead_samples.load(), static_cast<std::uint64_t>(c.first_sample / 1ms) * 48);
  EXPECT_EQ(fill_->outage.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rebuilds, SystemTapFirstAudioTest,
    ::testing::Values(FirstAudioCase{"within_the_start", true, 490ms},
                      FirstAudioCase{"after_the_start", false, 500ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemTapTest, ChangeBetweenSessionsIsClearedByNextStart) {
  // A change seen before any tap exists sets the flag, but start clears it, so no rebuild follows
  // in 2 s.
  on_device_changed(SYSTAP_NOTIFY_DEFAULT_OUTPUT);
  start();
  clock_.run_until([] { return false; }, 2s);
  EXPECT_EQ(tap_creations(), 1u);
}

TEST_F(SystemTapTest, NonFiniteTapRateGivesRatioOneOnStartAndRebuild) {
  hw.set_tap_format(platform::AudioStreamBasicDescription{kNaN, platform::kAudioFormatLinearPCM,
                                                          9, 2, 32});
  start();
  EXPECT_TRUE(std::isnan(tap_->rate()));
  // A NaN rate is reported as is, but the ratio falls back to 1.
  EXPECT_EQ(tap_->sink().resampler.ratio(), 1.0);

  // Clearing the override lets the new tap report the USB device's 44100 Hz.
  hw.set_tap_format(std::nullopt);
  change_output(add_output("USB", 44100));
  next_rebuild();
  EXPECT_EQ(tap_->sink().resampler.ratio(), 0.91875);

  hw.set_tap_format(platform::AudioStreamBasicDescription{kInf, platform::kAudioFormatLinearPCM,
                                                          9, 2, 32});
  // A change back to the same device still rebuilds; an infinite rate gives ratio 1, and the
  // message clamps it to 4294967295.
  change_output(hw.default_output());
  next_rebuild();
  EXPECT_EQ(tap_->sink().resampler.ratio(), 1.0);
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"system_audio_device_changed", "44100Hz/2ch"},
                          Warning{"system_audio_device_changed", "4294967295Hz/2ch"}));
}

TEST(SystemTapRates, RatioIsOneUnlessRateIsFinitePositive) {
  // tap_ratio is rate / 48000 only for finite positive rates; zero, negative and non-finite rates
  // give 1.
  const std::pair<double, double> cases[] = {{0.0, 1.0},  {-48000.0, 1.0}, {kNaN, 1.0},
                                             {kInf, 1.0}, {44100.0, 0.91875}, {96000.0, 2.0},
                                             {48000.0, 1.0}};
  for (auto [rate, ratio] : cases) EXPECT_EQ(tap_ratio(rate), ratio) << rate;
}

TEST(SystemTapRates, MessageRateDropsFractionAndClamps) {
  // rate_to_u32 drops the fraction; negative and NaN give 0, and anything above the 32-bit
  // maximum, including infinity, gives that maximum.
  const std::pair<double, std::uint32_t> cases[] = {
      {44100.9, 44100u}, {-1.0, 0u}, {kNaN, 0u}, {5e9, 4294967295u}, {kInf, 4294967295u},
      {0.5, 0u}};
  for (auto [rate, value] : cases) EXPECT_EQ(rate_to_u32(rate), value) << rate;
}

TEST_F(SystemTapTest, SupervisorStoppedDuringDebounceSkipsRebuildAfterOnePoll) {
  vorn_systap_set_notify(on_device_changed);
  DEVICE_CHANGED = false;
  // The sink is built and started directly, with no SystemTap, so the test can drive the
  // supervisor loop itself.
  TapSink sink(std::move(feed_.producer), overflow_);
  ASSERT_TRUE(shim_start(&sink).ok());
  auto stop = make_shared_flag(false);
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread supervisor([&] {
    run_tap_supervisor(log_.sender(), stop, &sink, clock_.clock());
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  });
  ASSERT_TRUE(clock_.wait_sleepers(1));
  change_output(add_output("USB", 48000));
  ASSERT_TRUE(clock_.step());  // t = 100: change taken, debounce until 500
  ASSERT_TRUE(clock_.step());  // t = 200
  // The stop is set at 200 ms, before the 500 ms rebuild comes due.
  stop->store(true);
  clock_.advance(SUPERVISOR_POLL);  // one poll
  std::unique_lock lock(mu);
  // The wait is bounded; if the loop has not ended, the clock is pushed 10 s below so join does
  // not hang.
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return ended; }));
  lock.unlock();
  if (!ended) clock_.advance(10s);
  supervisor.join();
  // No rebuild ran and no warning was sent.
  EXPECT_EQ(tap_creations(), 1u);
  EXPECT_TRUE(log_.warnings().empty());
  // There is no tap_ here, so the module started by shim_start is stopped by hand.
  vorn_systap_stop();
}

struct FramesCase {
  const char* name;
  bool data;
  bool context;
  std::uint32_t frames;
  std::uint32_t channels;
  // pushed is the number of samples expected on the ring: one per frame, or none if the buffer is
  // not usable.
  std::size_t pushed;
};

class OnFramesTest : public SystemTapTest, public ::testing::WithParamInterface<FramesCase> {};

TEST_P(OnFramesTest, PushesOnlyWholeUsableBuffers) {
  const FramesCase& c = GetParam();
  TapSink sink(std::move(feed_.producer), overflow_);
  const float samples[6] = {0.5f, -0.5f, 1.0f, 1.0f, 0.25f, 0.25f};
  // Three stereo frames give three samples; null data, a null context, zero frames or zero
  // channels push nothing.
  on_frames(c.data ? samples : nullptr, c.frames, c.channels, c.context ? &sink : nullptr);
  EXPECT_EQ(drain_ring().size(), c.pushed);
}

INSTANTIATE_TEST_SUITE_P(Buffers, OnFramesTest,
                         ::testing::Values(FramesCase{"usable", true, true, 3, 2, 3},
                                           FramesCase{"null_data", false, true, 3, 2, 0},
                                           FramesCase{"null_context", true, false, 3, 2, 0},
                                           FramesCase{"no_frames", true, true, 0, 2, 0},
                                           FramesCase{"no_channels", true, true, 3, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::audio
