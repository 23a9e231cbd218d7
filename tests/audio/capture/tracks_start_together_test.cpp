// A live session on the simulated machine, microphone thread, tap and
// writer on one manual clock, the machine playing 10 ms after every step: a
// microphone missing at the start that is plugged in later, and a tap whose
// output device delivers nothing at first. Both tracks still begin at the
// session's start, with silence up to their first audio, and end up as long
// as the time recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/capture/mic_stream.h"
#include "audio/capture/tap_supervisor.h"
#include "audio/platform/sim/sim_hardware.h"
#include "audio/support/event_log.h"
#include "audio/support/manual_clock.h"
#include "audio/support/session_tracks.h"
#include "audio/support/sim_machine.h"
#include "audio/writer/writer.h"
#include "tests/support/temp_dir.h"

namespace vorn::audio {
namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;
using test::Warning;
using ::testing::ElementsAre;

constexpr std::int16_t kSys = 16383;  // the output's 0.5, both channels
constexpr std::int16_t kMic = 8191;   // the microphone's 0.25

// The track's samples: `zeros` of silence, then `level` to the end.
struct TrackShape {
  std::size_t zeros = 0;
  std::size_t audio = 0;
  bool operator==(const TrackShape&) const = default;
};

void PrintTo(const TrackShape& t, std::ostream* os) {
  *os << t.zeros << " zeros, then " << t.audio << " samples of audio";
}

// How the track's file reads; `audio` counts only samples equal to `level`
// after the silence, so anything else shortens it.
TrackShape shape_of(const std::vector<unsigned char>& bytes, std::int16_t level) {
  TrackShape t;
  const std::size_t n = bytes.size() / 2;
  auto sample = [&](std::size_t i) {
    return static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  while (t.zeros < n && sample(t.zeros) == 0) ++t.zeros;
  while (t.zeros + t.audio < n && sample(t.zeros + t.audio) == level) ++t.audio;
  return t;
}

struct StartCase {
  const char* name;
  std::optional<std::pair<Nanos, Nanos>> pause;  // paused at, resumed at
  std::size_t sys_zeros_ms;
  std::size_t mic_zeros_ms;
};

class TracksStartTogether : public ::testing::TestWithParam<StartCase> {
 protected:
  void SetUp() override { test::reset_machine(); }

  platform::SimHardware& hw = platform::sim_hardware();
  test::ManualClock clock_;
  test::EventLog log_;
  test::TempDir tmp_;
};

TEST_P(TracksStartTogether, ALateMicrophoneAndALateTapBothBeginAtTheStart) {
  const StartCase& c = GetParam();
  const auto out = hw.default_output();
  const auto mic = hw.default_input();
  hw.set_signal(out, 0.5f);
  hw.set_stalled(out, true);  // plays nothing until 700 ms
  hw.set_signal(mic, 0.25f);
  hw.set_default_input(0);  // plugged in at 1200 ms

  test::SessionTracks tracks;

  // As a live session starts them: microphone, tap, writer.
  auto mic_thread = spawn_mic_capture(log_.sender(), tracks.running, tracks.mic_feed(),
                                      MicEnv{&platform::default_input_host(), clock_.clock()});
  ASSERT_TRUE(mic_thread.ok());
  auto started = SystemTap::start(tracks.sys_feed(), log_.sender(),
                                  SystemTapEnv{clock_.clock(), spawn_named_thread});
  ASSERT_TRUE(started.ok()) << started.error();
  std::optional<SystemTap> tap(std::move(started).value());
  auto writer = spawn_writer(tracks.writer_config(log_.sender(), tmp_.path()), clock_.clock());
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(clock_.wait_sleepers(3));

  while (clock_.now() < 3000ms) {
    ASSERT_TRUE(clock_.step(3));
    const Nanos t = clock_.now();
    if (t == 700ms) hw.set_stalled(out, false);
    if (t == 1200ms) hw.set_default_input(mic);
    if (c.pause && t == c.pause->first) tracks.paused->store(true);
    if (c.pause && t == c.pause->second) tracks.paused->store(false);
    hw.render(10ms);
  }

  // Stop as a session does: capture first, then the writer's final drain.
  tracks.running->store(false);
  std::atomic<bool> tap_gone{false};
  std::thread destroyer([&] {
    tap.reset();
    tap_gone = true;
  });
  while (!tap_gone || !mic_thread->finished() || !writer->finished()) {
    clock_.advance(10ms);
    std::this_thread::yield();
  }
  destroyer.join();
  mic_thread->join();
  writer->join();

  // Recorded: 3000 ms less what was paused, on both tracks. The machine's
  // first 10 ms after a start count as played just before it, so the tap's
  // audio begins at 690 ms and the microphone's, played from 1500 ms, at
  // 1490 ms.
  const std::size_t paused_ms = c.pause ? (c.pause->second - c.pause->first) / 1ms : 0;
  const std::size_t length = (3000 - paused_ms) * 48;
  EXPECT_EQ(shape_of(test::read_bytes(tmp_.path() / "sys" / "seg-00000000.pcm"), kSys),
            (TrackShape{c.sys_zeros_ms * 48, length - c.sys_zeros_ms * 48}));
  EXPECT_EQ(shape_of(test::read_bytes(tmp_.path() / "mic" / "seg-00000000.pcm"), kMic),
            (TrackShape{c.mic_zeros_ms * 48, length - c.mic_zeros_ms * 48}));
  // The recovery reports the time before the first audio; pausing cuts it
  // out of the log only.
  EXPECT_THAT(log_.warnings(),
              ElementsAre(Warning{"mic_no_device", "无默认输入设备"},
                          Warning{"mic_stream_recovered", "麦克风采集已恢复（设备 VORN 模拟麦克风）",
                                  1490}));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TracksStartTogether,
    ::testing::Values(StartCase{"recording_throughout", std::nullopt, 690, 1490},
                      // Paused from 200 to 400 ms, before either track had
                      // audio: both lose those 200 ms in front.
                      StartCase{"paused_before_any_audio", std::make_pair(200ms, 400ms), 490,
                                1290}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::audio
