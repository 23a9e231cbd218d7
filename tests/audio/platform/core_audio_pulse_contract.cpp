// The hardware layer's contract (core_audio_contract.h) on the machine's
// sound server, the backend the program ships with. Needs a server of its
// own to change defaults on: test_audio_pulse_contract.py starts a private
// one and runs this program against it (PULSE_SERVER names it).
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/audio/platform/core_audio_contract.h"

namespace vorn::platform::contract {
namespace {

class PulseBackend {
 public:
  bool ready(std::string* why) {
    if (::getenv("PULSE_SERVER") != nullptr) return true;
    *why = "no private sound server named by PULSE_SERVER (test_audio_pulse_contract.py starts one)";
    return false;
  }

  // The server plays in real time; a guard of 10 s only ends a wait that
  // would otherwise hang.
  bool await(const std::function<bool()>& done) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > guard) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Between the rig's two sinks.
  void change_default_output() {
    static bool headset = false;
    headset = !headset;
    const std::string command =
        std::string("pactl set-default-sink ") + (headset ? "headset" : "speakers");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Pulse, CoreAudioContract, PulseBackend);

}  // namespace vorn::platform::contract
