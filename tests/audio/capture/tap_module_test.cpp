// The process tap module against the simulated machine: the chain it builds,
// its return codes and texts, what each failure leaves behind, the I/O
// block's buffer checks, the listeners and the VORN_TAP_DEBUG lines.
#include "audio/capture/tap_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "audio/platform/sim/sim_hardware.h"
#include "audio/support/sim_machine.h"
#include "audio/support/stderr_capture.h"

namespace {

using namespace vorn::platform;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the frames callback saw. Written on the tap's queue; read by the test
// after `render` / `deliver_io`, which wait for the queue.
struct FrameLog {
  int calls = 0;
  uint32_t frames = 0;
  uint32_t channels = 0;
  float first = 0.0f;
  void* context = nullptr;
};
FrameLog g_log;

void record_frames(const float* data, uint32_t frames, uint32_t channels, void* context) {
  g_log.calls++;
  g_log.frames = frames;
  g_log.channels = channels;
  g_log.first = data[0];
  g_log.context = context;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

// The numbers of the "[tap] ioproc#N ..." lines, in order.
std::vector<int> buffer_numbers(const std::vector<std::string>& lines) {
  const std::string prefix = "[tap] ioproc#";
  std::vector<int> out;
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) out.push_back(std::stoi(line.substr(prefix.size())));
  return out;
}

std::atomic<int> g_kind1{0};
std::atomic<int> g_kind2{0};
void count_kinds(int32_t kind) { (kind == 1 ? g_kind1 : g_kind2)++; }
std::atomic<int> g_other{0};
void count_other(int32_t) { g_other++; }

class SystapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VORN_TAP_DEBUG");
    vorn::test::reset_machine();
    g_log = FrameLog{};
    g_kind1 = g_kind2 = g_other = 0;
  }
  void TearDown() override {
    vorn_systap_stop();
    vorn_systap_set_notify(nullptr);
    unsetenv("VORN_TAP_DEBUG");
  }

  int32_t start(std::string* text = nullptr) {
    char err[256];
    std::memset(err, 0, sizeof err);
    const int32_t rc = vorn_systap_start(record_frames, &ctx_, &rate_, &channels_, err, sizeof err);
    if (text) *text = err;
    return rc;
  }

  SimHardware& hw = sim_hardware();
  int ctx_ = 0;
  double rate_ = -1.0;
  uint32_t channels_ = 0;
};

// With no faults arranged, the simulated machine reports 48000 Hz stereo, and start registers one
// nominal-rate listener on the default output.
TEST_F(SystapTest, StartBuildsPrivateGlobalTapAndAggregateOnDefaultOutput) {
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(rate_, 48000.0);
  EXPECT_EQ(channels_, 2u);

  const auto taps = hw.taps();
  ASSERT_EQ(taps.size(), 1u);
  const CATapDescription& d = taps[0].description;
  EXPECT_TRUE(d.stereo && d.global);
  EXPECT_TRUE(d.excluded_processes.empty());
  EXPECT_EQ(d.name, "VORN System Audio");
  EXPECT_TRUE(d.is_private);
  EXPECT_EQ(d.mute_behavior, CATapUnmuted);
  EXPECT_FALSE(d.exclusive);

  const auto aggs = hw.aggregates();
  ASSERT_EQ(aggs.size(), 1u);
  const cf::Dictionary& a = aggs[0].description;
  std::vector<std::string> keys;
  // The keys are collected so that UnorderedElementsAre fails on any extra key as well as on a
  // missing one.
  for (const cf::Entry& e : a) keys.push_back(e.key);
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("name", "uid", "master", "private", "stacked",
                                                    "tapautostart", "subdevices", "taps"));
  EXPECT_EQ(*cf::find(a, "name")->as_string(), "VORN Capture Aggregate");
  EXPECT_EQ(*cf::find(a, "master")->as_string(), "VORN-SIM-OUTPUT");
  EXPECT_TRUE(*cf::find(a, "private")->as_bool());
  EXPECT_FALSE(*cf::find(a, "stacked")->as_bool());
  EXPECT_TRUE(*cf::find(a, "tapautostart")->as_bool());
  const cf::Array& subs = *cf::find(a, "subdevices")->as_array();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(*cf::find(*subs[0].as_dictionary(), "uid")->as_string(), "VORN-SIM-OUTPUT");
  const cf::Array& tap_list = *cf::find(a, "taps")->as_array();
  ASSERT_EQ(tap_list.size(), 1u);
  EXPECT_TRUE(*cf::find(*tap_list[0].as_dictionary(), "drift")->as_bool());
  // The tap entry in the aggregate must carry the UID of the tap the simulation actually created.
  EXPECT_EQ(*cf::find(*tap_list[0].as_dictionary(), "uid")->as_string(), taps[0].uid);
  EXPECT_EQ(hw.started_io_procs(), 1u);
  EXPECT_EQ(hw.listeners(hw.default_output(), kAudioDevicePropertyNominalSampleRate), 1u);
}

// The simulated device plays at 48000 Hz, so 10 ms is 480 frames in one callback, and each sample
// carries the signal set here.
TEST_F(SystapTest, FramesReachCallbackWithContextUntilStop) {
  hw.set_signal(hw.default_output(), 0.25f);
  ASSERT_EQ(start(), 0);
  hw.render(std::chrono::milliseconds(10));
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.frames, 480u);
  EXPECT_EQ(g_log.channels, 2u);
  EXPECT_EQ(g_log.first, 0.25f);
  EXPECT_EQ(g_log.context, &ctx_);

  // After stop, a further render must not reach the callback, and the tap, aggregate, I/O proc and
  // rate listener are all gone.
  vorn_systap_stop();
  hw.render(std::chrono::milliseconds(10));
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_TRUE(hw.taps().empty());
  EXPECT_TRUE(hw.aggregates().empty());
  EXPECT_EQ(hw.io_procs(), 0u);
  EXPECT_EQ(hw.listeners(hw.default_output(), kAudioDevicePropertyNominalSampleRate), 0u);
}

TEST_F(SystapTest, SecondStartReturnsMinusOneAndLeavesRunningTapUntouched) {
  ASSERT_EQ(start(), 0);
  int other_ctx = 0;
  char err[256] = {};
  double rate = -1;
  // The channels pointer is null here to show the rejected call writes no out value; rate keeps
  // its -1.
  EXPECT_EQ(vorn_systap_start(record_frames, &other_ctx, &rate, nullptr, err, sizeof err), -1);
  EXPECT_STREQ(err, "系统声采集已在运行");
  EXPECT_EQ(rate, -1.0);
  // The running tap still delivers to the first caller's context, not to other_ctx.
  hw.render();
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.context, &ctx_);
  EXPECT_EQ(hw.taps().size(), 1u);
}

// One start fault per entry, with the code, text and number of rate listeners expected afterwards.
struct StartFailure {
  const char* name;
  void (*arrange)(SimHardware&);
  int32_t code;
  const char* text;
  // Only tap_refused expects 1: in that case the rate listener is already registered when the tap
  // is refused, and the failing start does not remove it.
  size_t rate_listeners_left;  // on the default output device
};

// The permission check comes first and returns -9; the other codes run from -3 to -8 in the order
// the chain is built: output device, tap, tap format, aggregate, I/O proc, device start.
const StartFailure kFailures[] = {
    {"no_permission", [](SimHardware& hw) { hw.set_permission(false); }, -9,
     "未获「屏幕与系统音频录制」授权：系统会把系统声全部填零。请在 系统设置 › 隐私与安全性 › "
     "屏幕与系统音频录制 中允许 VORN",
     0},
    {"no_default_output", [](SimHardware& hw) { hw.set_default_output(0); }, -3,
     "无法取得默认输出设备 UID（无输出设备？）", 0},
    {"default_output_unreadable",
     [](SimHardware& hw) {
       // A selector as the third argument restricts the injected failure to reads of that one
       // property.
       hw.fail(SimCall::GetProperty, kAudioHardwareUnknownPropertyError,
               kAudioHardwarePropertyDefaultOutputDevice);
     },
     -3, "无法取得默认输出设备 UID（无输出设备？）", 0},
    {"uid_null", [](SimHardware& hw) { hw.fail(SimCall::GetProperty, 0, kAudioDevicePropertyDeviceUID); },
     -3, "无法取得默认输出设备 UID（无输出设备？）", 0},
    {"tap_refused", [](SimHardware& hw) { hw.fail(SimCall::CreateProcessTap, -50); }, -4,
     "创建 Process Tap 失败 OSStatus=-50（多为系统声录制授权未开）", 1},
    {"tap_format_unreadable",
     [](SimHardware& hw) { hw.fail(SimCall::GetProperty, 561211770, kAudioTapPropertyFormat); }, -5,
     "读取 tap 流格式失败", 0},
    {"tap_format_no_channels",
     [](SimHardware& hw) {
       // A format whose channel count is 0 is rejected as unreadable, the same as a failed read.
       hw.set_tap_format(AudioStreamBasicDescription{48000.0, kAudioFormatLinearPCM, 9, 0, 32});
     },
     -5, "读取 tap 流格式失败", 0},
    {"tap_format_rate_zero",
     [](SimHardware& hw) {
       // A nominal rate of 0 is rejected like the missing channels above.
       hw.set_tap_format(AudioStreamBasicDescription{0.0, kAudioFormatLinearPCM, 9, 2, 32});
     },
     -5, "读取 tap 流格式失败", 0},
    {"aggregate_refused",
     [](SimHardware& hw) { hw.fail(SimCall::CreateAggregateDevice, 1852797029); }, -6,
     "创建聚合设备失败 OSStatus=1852797029", 0},
    {"ioproc_refused", [](SimHardware& hw) { hw.fail(SimCall::CreateIOProc, -10851); }, -7,
     "注册 IOProc 失败 OSStatus=-10851", 0},
    {"device_start_refused", [](SimHardware& hw) { hw.fail(SimCall::DeviceStart, 560227702); }, -8,
     "启动聚合设备失败 OSStatus=560227702", 0},
};

class SystapStartFailureTest : public SystapTest,
                               public ::testing::WithParamInterface<StartFailure> {};

TEST_P(SystapStartFailureTest, ReturnsCodeAndTextAndLeavesNothingRunning) {
  const StartFailure& f = GetParam();
  const AudioObjectID output = hw.default_output();
  f.arrange(hw);
  std::string text;
  EXPECT_EQ(start(&text), f.code);
  EXPECT_EQ(text, f.text);
  // rate_ starts at -1, so any other value means the module wrote its out rate despite failing.
  EXPECT_EQ(rate_, -1.0) << "out rate written on failure";
  EXPECT_TRUE(hw.taps().empty());
  EXPECT_TRUE(hw.aggregates().empty());
  EXPECT_EQ(hw.io_procs(), 0u);
  EXPECT_EQ(hw.listeners(output, kAudioDevicePropertyNominalSampleRate), f.rate_listeners_left);
  hw.render();
  EXPECT_EQ(g_log.calls, 0);

  // The module is idle again: a start on a healthy machine works.
  vorn::test::reset_machine();
  EXPECT_EQ(start(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SystapStartFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystapTest, WithoutPermissionNoHardwareObjectIsTouched) {
  hw.set_permission(false);
  EXPECT_EQ(start(), -9);
  // The call log must hold only the permission preflight, so a refused permission creates and
  // registers nothing.
  EXPECT_THAT(hw.call_log(), ::testing::ElementsAre("CGPreflightScreenCaptureAccess()"));
}

TEST_F(SystapTest, ErrorBufferFollowsLengthRule) {
  hw.set_default_output(0);
  // A null error buffer with a positive length is accepted; only the return code reports the
  // failure.
  EXPECT_EQ(vorn_systap_start(record_frames, nullptr, nullptr, nullptr, nullptr, 64), -3);

  struct Case {
    int32_t len;
    const char* expect;  // null: buffer untouched
  };
  // "无法" is 6 bytes: a length of 5 cuts inside the second character.
  const Case cases[] = {{0, nullptr}, {-4, nullptr}, {1, ""}, {5, "\xE6\x97\xA0\xE6"}};
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vorn_systap_start(record_frames, nullptr, nullptr, nullptr, buf, c.len), -3);
    if (c.expect == nullptr) {
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x')) << c.len;
    } else {
      EXPECT_STREQ(buf, c.expect) << c.len;
      // buf[len] still holding 'x' proves the terminator went at len-1, inside the given length.
      EXPECT_EQ(buf[c.len], 'x') << "wrote past the length " << c.len;
    }
  }
}

TEST_F(SystapTest, StopIsSafeWhenIdleAndRemovesLeftOverRateListener) {
  const AudioObjectID output = hw.default_output();
  // The fourth argument limits the fault to one call, so only this start's tap creation fails.
  hw.fail(SimCall::CreateProcessTap, -1, 0, 1);
  ASSERT_EQ(start(), -4);
  // The failed start leaves its rate listener behind; stop must remove it even though no tap is
  // running.
  ASSERT_EQ(hw.listeners(output, kAudioDevicePropertyNominalSampleRate), 1u);
  vorn_systap_stop();
  EXPECT_EQ(hw.listeners(output, kAudioDevicePropertyNominalSampleRate), 0u);
  // A stop on an idle module with nothing left over makes no hardware call at all.
  hw.clear_call_log();
  vorn_systap_stop();
  EXPECT_TRUE(hw.call_log().empty());
}

TEST_F(SystapTest, RateListenerLeftByFailedTapStillNotifiesAndIsMovedByNextStart) {
  const AudioObjectID output = hw.default_output();
  vorn_systap_set_notify(count_kinds);
  hw.fail(SimCall::CreateProcessTap, -1, 0, 1);
  ASSERT_EQ(start(), -4);
  // The listener left by the failed start still forwards a rate change, which arrives as a kind
  // other than 1.
  hw.set_nominal_rate(output, 44100.0);
  hw.flush_notifications();
  EXPECT_EQ(g_kind2, 1);

  // The next start reads the new 44100 Hz rate, and the listener count stays at 1, so the old
  // listener is replaced, not doubled.
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(hw.listeners(output, kAudioDevicePropertyNominalSampleRate), 1u);
  EXPECT_EQ(rate_, 44100.0);
}

TEST_F(SystapTest, RateListenerFollowsTheTappedDevice) {
  vorn_systap_set_notify(count_kinds);
  const AudioObjectID first = hw.default_output();
  ASSERT_EQ(start(), 0);
  vorn_systap_stop();
  SimDeviceTraits traits;
  traits.name = "USB";
  traits.output_channels = 2;
  const AudioObjectID second = hw.add_device(traits);
  hw.set_default_output(second);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(hw.listeners(first, kAudioDevicePropertyNominalSampleRate), 0u);
  EXPECT_EQ(hw.listeners(second, kAudioDevicePropertyNominalSampleRate), 1u);
  // Only the second device's rate change should count (g_kind2 == 1); g_kind1 comes from the
  // default-output switch to the second device.
  hw.set_nominal_rate(first, 96000.0);
  hw.set_nominal_rate(second, 96000.0);
  hw.flush_notifications();
  EXPECT_EQ(g_kind2, 1);
  EXPECT_EQ(g_kind1, 1);
}

TEST_F(SystapTest, NullNotifySilencesListenerAndLaterCallsDoNotAddAnother) {
  vorn_systap_set_notify(count_kinds);
  // Installing a notify function also registers one listener on the system object for
  // default-output changes.
  EXPECT_EQ(hw.listeners(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice), 1u);
  vorn_systap_set_notify(nullptr);
  // Setting the default output to the same device still raises a notification in the simulation.
  hw.set_default_output(hw.default_output());
  hw.flush_notifications();
  // With a null notify the listener stays registered but forwards nothing.
  EXPECT_EQ(g_kind1, 0);

  vorn_systap_set_notify(count_other);
  vorn_systap_set_notify(count_other);
  // Installing twice keeps a single listener, and the later function replaces count_kinds, so only
  // g_other moves.
  EXPECT_EQ(hw.listeners(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice), 1u);
  hw.set_default_output(hw.default_output());
  hw.flush_notifications();
  EXPECT_EQ(g_other, 1);
  EXPECT_EQ(g_kind1, 0);
}

TEST_F(SystapTest, StopDoesNotRemoveDefaultOutputListener) {
  vorn_systap_set_notify(count_kinds);
  ASSERT_EQ(start(), 0);
  vorn_systap_stop();
  // The default-output listener outlives stop and still reports as kind 1.
  hw.set_default_output(hw.default_output());
  hw.flush_notifications();
  EXPECT_EQ(g_kind1, 1);
}

// Buffers the I/O block must not hand on. Each is still counted.
TEST_F(SystapTest, IoBlockSkipsUnusableBuffersButCountsThem) {
  setenv("VORN_TAP_DEBUG", "1", 1);
  {
    // The start lines are captured in their own scope so only I/O-block lines reach the later
    // capture.
    vorn::test::StderrCapture start_lines;
    ASSERT_EQ(start(), 0);
  }
  // Only samples[0] is 0.5; the rest are zero.
  float samples[8] = {0.5f};
  AudioBufferList empty_list;
  empty_list.mNumberBuffers = 0;
  AudioBufferList no_data;
  no_data.mNumberBuffers = 1;
  // AudioBuffer fields here are channels, byte size and data pointer.
  no_data.mBuffers[0] = AudioBuffer{2, 32, nullptr};
  AudioBufferList no_channels;
  no_channels.mNumberBuffers = 1;
  no_channels.mBuffers[0] = AudioBuffer{0, 32, samples};
  AudioBufferList short_frame;
  short_frame.mNumberBuffers = 1;
  // 7 bytes is less than one 2-channel float frame of 8 bytes.
  short_frame.mBuffers[0] = AudioBuffer{2, 7, samples};
  // 4 × channels wraps to 0 in 32 bits; it must not become a zero divisor.
  AudioBufferList huge_channels;
  huge_channels.mNumberBuffers = 1;
  huge_channels.mBuffers[0] = AudioBuffer{0x40000000u, 32, samples};

  vorn::test::StderrCapture capture;
  // A null list is still numbered and logged, as buffers=0.
  hw.deliver_io(nullptr);
  hw.deliver_io(&empty_list);
  hw.deliver_io(&no_data);
  hw.deliver_io(&no_channels);
  hw.deliver_io(&short_frame);
  hw.deliver_io(&huge_channels);
  EXPECT_EQ(g_log.calls, 0);
  // Six deliveries are counted, but only #0 to #4 print, because only the first five buffers of a
  // start are logged; huge_channels is #5.
  EXPECT_EQ(capture.text(),
            "[tap] ioproc#0 buffers=0\n"
            "[tap] ioproc#1 buffers=0\n"
            "[tap] ioproc#2 buffers=1 [0: ch=2 bytes=32]\n"
            "[tap] ioproc#3 buffers=1 [0: ch=0 bytes=32]\n"
            "[tap] ioproc#4 buffers=1 [0: ch=2 bytes=7]\n");
}

TEST_F(SystapTest, IoBlockDropsTrailingPartialFrameAndExtraBuffers) {
  ASSERT_EQ(start(), 0);
  std::vector<float> samples(8, 0.1f);
  // The list is sized for two buffers, since AudioBufferList declares room for one.
  std::vector<unsigned char> bytes(audio_buffer_list_size(2));
  auto* list = reinterpret_cast<AudioBufferList*>(bytes.data());
  list->mNumberBuffers = 2;
  // 4 × 2 × 3 + 4 = 28 bytes, which is three whole 8-byte stereo frames plus 4 bytes; only 3
  // frames are passed on, and the second buffer is ignored.
  list->mBuffers[0] = AudioBuffer{2, 4 * 2 * 3 + 4, samples.data()};
  list->mBuffers[1] = AudioBuffer{2, 32, samples.data()};
  hw.deliver_io(list);
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.frames, 3u);
  EXPECT_EQ(g_log.channels, 2u);
}

// What someone debugging a silent tap reads: with the variable set (empty
// counts), a line for the chain built, one for the device start, and one for
// each of the first five buffers of every start, numbered from 0 again at
// each start. The audio is delivered all the same.
TEST_F(SystapTest, DebugLinesShowEachStartAndItsFirstFiveBuffers) {
  setenv("VORN_TAP_DEBUG", "", 1);
  std::string first_run;
  {
    vorn::test::StderrCapture capture;
    ASSERT_EQ(start(), 0);
    // Seven renders give seven callbacks but only five numbered lines; with the chain and start
    // lines that makes 7 lines in all.
    for (int i = 0; i < 7; ++i) hw.render();
    first_run = capture.text();
  }
  EXPECT_EQ(g_log.calls, 7);
  const std::vector<std::string> lines = lines_of(first_run);
  ASSERT_EQ(lines.size(), 7u) << first_run;
  EXPECT_THAT(lines[0], StartsWith("[tap] outputUID="));
  EXPECT_THAT(lines[1], StartsWith("[tap] AudioDeviceStart=0 isRunning=1 "));
  EXPECT_THAT(buffer_numbers(lines), ElementsAre(0, 1, 2, 3, 4));

  vorn_systap_stop();
  vorn::test::StderrCapture capture;
  ASSERT_EQ(start(), 0);
  hw.render();
  // After stop and a new start, numbering begins again at 0.
  EXPECT_THAT(buffer_numbers(lines_of(capture.text())), ElementsAre(0));
}

TEST_F(SystapTest, FailedDeviceStartStillPrintsStartLineWhenDebugging) {
  setenv("VORN_TAP_DEBUG", "yes", 1);
  // The device start fails once with this status.
  hw.fail(SimCall::DeviceStart, -66681, 0, 1);
  vorn::test::StderrCapture capture;
  EXPECT_EQ(start(), -8);
  // On a failed device start the line still prints, with the failing status and isRunning=0.
  EXPECT_THAT(capture.text(), HasSubstr("[tap] AudioDeviceStart=-66681 isRunning=0 (q=0)\n"));
}

TEST_F(SystapTest, NothingOnStderrWithoutDebugVariable) {
  vorn::test::StderrCapture capture;
  ASSERT_EQ(start(), 0);
  for (int i = 0; i < 3; ++i) hw.render();
  vorn_systap_stop();
  // A failing start with the variable unset also writes nothing.
  hw.set_default_output(0);
  EXPECT_EQ(start(), -3);
  EXPECT_EQ(capture.text(), "");
}

// The aggregate device must name the tap it records, or it is refused: a
// tap whose UID cannot be read is named by its description's UUID.
TEST_F(SystapTest, UnreadableTapUidStillGivesAudio) {
  hw.fail(SimCall::GetProperty, kAudioHardwareUnknownPropertyError, kAudioTapPropertyUID);
  hw.set_signal(hw.default_output(), 0.25f);
  ASSERT_EQ(start(), 0);
  // The signal arriving shows the aggregate was accepted despite the tap UID read failing.
  hw.render();
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.first, 0.25f);
}

// An aggregate device that outlives its stop (one left by a crash, or whose
// removal failed) keeps its UID taken; the next start must not need it.
TEST_F(SystapTest, StartWorksWhileAggregatesOfEarlierStartsLinger) {
  hw.set_signal(hw.default_output(), 0.5f);
  for (int i = 0; i < 3; ++i) {
    // Removing the aggregate fails once per loop, so each stop leaves its aggregate behind and the
    // next start must not reuse that UID.
    hw.fail(SimCall::DestroyAggregateDevice, kAudioHardwareIllegalOperationError, 0, 1);
    ASSERT_EQ(start(), 0) << "start " << i;
    hw.render();
    EXPECT_EQ(g_log.calls, i + 1);
    EXPECT_EQ(g_log.first, 0.5f);
    vorn_systap_stop();
  }
  EXPECT_EQ(hw.aggregates().size(), 3u);  // all left behind, none in the way
}

TEST_F(SystapTest, NullOutPointersAreAllowed) {
  // All out pointers are null and the error length is 0; the module still starts and then reports
  // itself available.
  EXPECT_EQ(vorn_systap_start(record_frames, nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(vorn_systap_available(), 1);
}

}  // namespace
