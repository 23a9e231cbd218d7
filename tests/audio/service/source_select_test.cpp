// Which capture source a start command's `source` text starts, and what the
// host is told about it. "live" runs on the simulated machine.
#include "audio/service/source_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/platform/sim/sim_hardware.h"
#include "tests/audio/support/session_tracks.h"
#include "tests/audio/support/sim_machine.h"
#include "tests/support/temp_dir.h"
#include "tests/audio/support/wav_bytes.h"

namespace vorn::audio {
namespace {

// What one start produced: the capture parts, already ended, and each warning and error the source
// sent, as "code: message" in channel order.
struct Started {
  CaptureParts parts;
  std::vector<std::string> events;  // "code: message"
};

// Each test begins on a freshly reset simulated machine; `running_` is shared by every start
// within one test, while `threads_` and `had_tap_` describe only the most recent start.
class CaptureSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_machine(); }

  // Starts the source over fresh rings of 64 samples, drops the test's own sender, ends the
  // source, and then drains the channel. The drain only stops once every sender is gone, and the
  // source's threads hold senders until they end, so `end` must run before the loop.
  Started start(const std::string& source) {
    auto channel = make_event_channel();
    test::SessionTracks tracks(64);
    Started out;
    out.parts = start_capture_source(source, running_, tracks.sys_feed(), tracks.mic_feed(),
                                     channel.sender);
    { EventSender drop = std::move(channel.sender); }
    // The source's threads keep senders until they end.
    end(out.parts);
    // Only warnings and errors are kept; other event kinds are skipped.
    while (auto e = channel.receiver.recv()) {
      if (auto* w = std::get_if<Event::Warning>(&e->body))
        out.events.push_back(w->code + ": " + w->message);
      if (auto* r = std::get_if<Event::Error>(&e->body))
        out.events.push_back(r->code + ": " + r->message);
    }
    return out;
  }

  // What Session::stop does, without its time limit.
  void end(CaptureParts& parts) {
    // Clearing the flag first lets the feeders and the microphone thread leave their loops, so the
    // joins below return.
    running_->store(false);
    threads_ = parts.threads.size();
    // This is recorded before `reset` drops the tap, which is released before any thread is
    // joined.
    had_tap_ = parts.tap != nullptr;
    parts.tap.reset();
    for (WatchedThread& t : parts.threads) t.join();
  }

  SharedFlag running_ = make_shared_flag(true);
  std::size_t threads_ = 0;
  bool had_tap_ = false;
};

// "mock" gives two feeder threads, one per track, no tap and no events.
TEST_F(CaptureSourceTest, MockStartsTwoFeedersAndSaysNothing) {
  EXPECT_TRUE(start("mock").events.empty());
  EXPECT_EQ(threads_, 2u);
  EXPECT_FALSE(had_tap_);
}

// Matching is exact: other case, a leading space, an extra suffix, an empty text and an unknown
// prefix all take the unsupported branch, which starts no threads.
TEST_F(CaptureSourceTest, AnythingElseIsUnsupportedAndLeavesBothTracksEmpty) {
  for (const std::string source : {"Live", " live", "mock2", "", "File:/x"}) {
    EXPECT_EQ(start(source).events, std::vector<std::string>{"unsupported_source: 未实现的采集源 " +
                                                             source + "，两轨将无数据"})
        << source;
    EXPECT_EQ(threads_, 0u);
  }
}

// An empty path after "file:" fails exactly like a missing file.
TEST_F(CaptureSourceTest, FileThatCannotBeReadIsOneErrorPerTrack) {
  test::TempDir tmp;
  const std::string missing = (tmp.path() / "missing.wav").string();
  for (const std::string& path : {missing, std::string()}) {
    // Both feeders load the file themselves, so the same error comes once per track.
    const std::string error = "file_source: 读取 " + path + " 失败：No such file or directory";
    // Loading happens on the feeders' threads, which end after reporting.
    EXPECT_EQ(start("file:" + path).events, (std::vector<std::string>{error, error}));
  }
}

// A WAV whose data chunk is empty loads but holds no samples, so it fails on both feeders; one
// with two 16-bit mono samples starts two feeders quietly.
TEST_F(CaptureSourceTest, FileWithoutSamplesIsReportedAndAReadableFileStartsTwoFeeders) {
  test::TempDir tmp;
  test::write_bytes(tmp.path() / "short", test::wav_bytes(test::WavFormat::Pcm, 16, 1, 48000, {}));
  test::write_bytes(tmp.path() / "ok",
                    test::wav_bytes(test::WavFormat::Pcm, 16, 1, 48000, test::le_bytes({1, 2}, 2)));
  const std::string error =
      "file_source: 读取 " + (tmp.path() / "short").string() + " 失败：文件无有效 i16 PCM 样本";
  EXPECT_EQ(start("file:" + (tmp.path() / "short").string()).events,
            (std::vector<std::string>{error, error}));
  EXPECT_TRUE(start("file:" + (tmp.path() / "ok").string()).events.empty());
  EXPECT_EQ(threads_, 2u);
}

// "live" starts a single microphone thread plus the system-audio tap.
TEST_F(CaptureSourceTest, LiveStartsTheMicrophoneThreadAndTheTap) {
  EXPECT_TRUE(start("live").events.empty());
  EXPECT_EQ(threads_, 1u);
  EXPECT_TRUE(had_tap_);
}

// A 44100 Hz default output is reported once as resampled; 48000.4 Hz is treated as 48 kHz and
// produces no event.
TEST_F(CaptureSourceTest, LiveTapAwayFrom48kHzIsReportedAsResampled) {
  auto& hw = platform::sim_hardware();
  hw.set_nominal_rate(hw.default_output(), 44100);
  hw.flush_notifications();
  EXPECT_EQ(start("live").events, std::vector<std::string>{"system_audio_resampled: 44100Hz/2ch"});
  EXPECT_TRUE(had_tap_);

  // The reset between the two runs means the second start sees default devices and no left-over
  // tap.
  test::reset_machine();
  hw.set_nominal_rate(hw.default_output(), 48000.4);
  hw.flush_notifications();
  EXPECT_TRUE(start("live").events.empty());
}

// Without permission the tap fails to start, giving exactly one event and no tap, while the
// microphone thread still starts.
TEST_F(CaptureSourceTest, LiveTapThatDoesNotStartLeavesTheMicrophoneRecording) {
  platform::sim_hardware().set_permission(false);
  const auto started = start("live");
  ASSERT_EQ(started.events.size(), 1u);
  EXPECT_TRUE(started.events[0].starts_with("system_audio_start_failed: 系统声采集未启动：未获"))
      << started.events[0];
  EXPECT_TRUE(started.events[0].ends_with("（远端参会者语音将缺失）"));
  EXPECT_EQ(threads_, 1u);
  EXPECT_FALSE(had_tap_);
}

}  // namespace
}  // namespace vorn::audio
