// The simulated machine's own promises that the tap and microphone tests
// rely on: stalls, unplugging, and delivery stopping with the stream.
#include "audio/platform/sim/sim_hardware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "audio/support/sim_machine.h"
#include "audio/capture/tap_module.h"

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;

// count_buffer is handed to vorn_systap_start with a null context, so the count has to live in
// this global, and SetUp zeroes it before each test.
std::atomic<int> g_buffers{0};
void count_buffer(const float*, uint32_t, uint32_t, void*) { g_buffers++; }

// Collects what one input stream's callbacks deliver. last_kind starts at BackendSpecific, so a
// test expecting DeviceNotAvailable can tell that the error callback really wrote it.
struct InputProbe {
  std::atomic<int> buffers{0};
  std::atomic<int> errors{0};
  StreamErrorKind last_kind = StreamErrorKind::BackendSpecific;
};

// Opens and starts a mono 48000 Hz F32 stream on the default input. Both callbacks capture probe
// by reference, so probe must outlive the returned stream.
std::unique_ptr<InputStream> open_mic(InputProbe& probe) {
  InputHost& host = default_input_host();
  auto device = host.default_input_device();
  EXPECT_TRUE(device.has_value());
  auto stream = host.build_input_stream(
      *device, StreamConfig{1, 48000, 0}, SampleFormat::F32,
      [&probe](const InputBuffer&) { probe.buffers++; },
      [&probe](const StreamError& e) {
        probe.last_kind = e.kind;
        probe.errors++;
      });
  EXPECT_TRUE(stream.ok());
  EXPECT_TRUE((*stream)->play().ok());
  return std::move(stream).value();
}

class SimHardwareTest : public ::testing::Test {
 protected:
  // Resetting the machine first gives each test fresh devices and defaults. g_buffers is cleared
  // here because it keeps its value from one test to the next.
  void SetUp() override {
    vorn::test::reset_machine();
    g_buffers = 0;
  }
  // Stops the system tap in every test, including those that never started it.
  void TearDown() override { vorn_systap_stop(); }
  SimHardware& hw = sim_hardware();
};

TEST_F(SimHardwareTest, StalledDeviceDeliversNothingUntilResumed) {
  ASSERT_EQ(vorn_systap_start(count_buffer, nullptr, nullptr, nullptr, nullptr, 0), 0);
  InputProbe probe;
  auto stream = open_mic(probe);
  hw.set_stalled(hw.default_output(), true);
  hw.set_stalled(hw.default_input(), true);
  // One 10 ms render is one period. While both devices are stalled it delivers nothing; after
  // resuming, a single render gives exactly one buffer to each side.
  hw.render(10ms);
  EXPECT_EQ(g_buffers, 0);
  EXPECT_EQ(probe.buffers, 0);
  hw.set_stalled(hw.default_output(), false);
  hw.set_stalled(hw.default_input(), false);
  hw.render(10ms);
  EXPECT_EQ(g_buffers, 1);
  EXPECT_EQ(probe.buffers, 1);
}

TEST_F(SimHardwareTest, UnpluggedInputFailsItsStreamAndLeavesNoDefault) {
  InputProbe probe;
  auto stream = open_mic(probe);
  const AudioObjectID mic = hw.default_input();
  // The error is checked right after remove_device, with no render in between, so unplugging
  // reports to the stream at once.
  hw.remove_device(mic);
  EXPECT_EQ(probe.errors, 1);
  EXPECT_EQ(probe.last_kind, StreamErrorKind::DeviceNotAvailable);
  EXPECT_FALSE(default_input_host().default_input_device().has_value());
  hw.render(10ms);
  EXPECT_EQ(probe.buffers, 0);
}

TEST_F(SimHardwareTest, DroppedStreamGetsNoMoreCallbacks) {
  InputProbe probe;
  auto stream = open_mic(probe);
  hw.render(10ms);
  ASSERT_EQ(probe.buffers, 1);
  stream.reset();
  hw.render(10ms);
  // Once the stream is destroyed, neither a rendered period nor a raised error reaches the probe,
  // and the machine keeps no input stream.
  hw.raise_stream_error(hw.default_input(), StreamError{});
  EXPECT_EQ(probe.buffers, 1);
  EXPECT_EQ(probe.errors, 0);
  EXPECT_TRUE(hw.input_streams().empty());
}

}  // namespace
}  // namespace vorn::platform
