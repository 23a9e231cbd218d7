// The hardware layer's contract (core_audio_contract.h) on the simulated
// machine, played by hand: each wait renders 10 ms periods until it is met.
#include <string>

#include "audio/platform/sim/sim_hardware.h"
#include "tests/audio/platform/core_audio_contract.h"
#include "tests/audio/support/sim_machine.h"

namespace vorn::platform::contract {
namespace {

class SimBackend {
 public:
  SimBackend() { test::reset_machine(); }

  bool ready(std::string*) { return true; }

  // 1000 periods are 10 s of the machine's time, far beyond what a test needs.
  bool await(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      hw_.flush_notifications();
      if (done()) return true;
      hw_.render();
    }
    hw_.flush_notifications();
    return done();
  }

  void change_default_output() {
    SimDeviceTraits traits;
    traits.name = "Other";
    traits.output_channels = 2;
    hw_.set_default_output(hw_.add_device(traits));
  }

 private:
  SimHardware& hw_ = sim_hardware();
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, CoreAudioContract, SimBackend);

}  // namespace vorn::platform::contract
