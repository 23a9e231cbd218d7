// Test set-up of the simulated machine: product default devices, a manual
// clock (nothing plays unless the test renders), no tap left over.
#pragma once

namespace vorn::test {

// Stops a tap an earlier test may have left, then resets the machine.
void reset_machine();

}  // namespace vorn::test
