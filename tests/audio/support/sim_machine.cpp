/*
 * Returns the simulated hardware to a known start. It turns on the manual clock, stops any tap and
 * clears its notify callback before the hardware reset, then flushes notifications and empties the
 * call log, so a test sees only its own calls.
 */
#include "audio/support/sim_machine.h"

#include "audio/platform/sim/sim_hardware.h"
#include "audio/capture/tap_module.h"

namespace vorn::test {

void reset_machine() {
  auto& hw = vorn::platform::sim_hardware();
  hw.set_manual_clock(true);
  vorn_systap_stop();
  vorn_systap_set_notify(nullptr);
  hw.reset();
  hw.flush_notifications();
  hw.clear_call_log();
}

}  // namespace vorn::test
