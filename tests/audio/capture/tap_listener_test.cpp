// The default-output listener is registered once per process, so this runs
// in its own executable: it must be the first registration of the process.
#include <gtest/gtest.h>

#include <atomic>

#include "audio/platform/sim/sim_hardware.h"
#include "audio/support/sim_machine.h"
#include "audio/capture/tap_module.h"

namespace {

using namespace vorn::platform;

std::atomic<int> g_changes{0};
void on_change(int32_t kind) {
  if (kind == SYSTAP_NOTIFY_DEFAULT_OUTPUT) g_changes++;
}

TEST(SystapListener, FailedRegistrationIsRetriedByNextNonNullCallOnly) {
  vorn::test::reset_machine();
  SimHardware& hw = sim_hardware();
  const auto count = [&] {
    return hw.listeners(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  };
  // Only the first run in a process can see the registration happen
  // (a repeated run finds the listener of the earlier one).
  if (count() != 0) GTEST_SKIP() << "the listener is already registered in this process";

  hw.fail(SimCall::AddListener, kAudioHardwareIllegalOperationError,
          kAudioHardwarePropertyDefaultOutputDevice, 1);
  vorn_systap_set_notify(on_change);
  EXPECT_EQ(count(), 0u);
  vorn_systap_set_notify(nullptr);  // a null call does not retry
  EXPECT_EQ(count(), 0u);
  vorn_systap_set_notify(on_change);
  EXPECT_EQ(count(), 1u);
  vorn_systap_set_notify(on_change);
  EXPECT_EQ(count(), 1u);

  hw.set_default_output(hw.default_output());
  hw.flush_notifications();
  EXPECT_EQ(g_changes, 1);
  vorn_systap_set_notify(nullptr);
}

}  // namespace
