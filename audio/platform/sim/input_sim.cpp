// The input layer over the simulated machine: the default device and its
// name come through the hardware layer's properties, the configurations and
// streams from the machine's input side. Linked into the tests; the program
// links the sound-server layer instead.
#include "audio/platform/input_stream.h"

#include "audio/platform/core_audio.h"
#include "audio/platform/sim/sim_hardware.h"

namespace vorn::platform {

namespace {

// Owns one open input on the machine: destroying the handle closes it, so the input lives exactly
// as long as the unique_ptr build_input_stream returns.
class SimInputStreamHandle final : public InputStream {
 public:
  explicit SimInputStreamHandle(std::uint64_t id) : id_(id) {}
  ~SimInputStreamHandle() override { sim_hardware().close_input(id_); }
  // Starting is left to the machine, whose status is passed back unchanged.
  vorn::Status play() override { return sim_hardware().play_input(id_); }

 private:
  const std::uint64_t id_;
};

class SimInputHost final : public InputHost {
 public:
  std::optional<InputDevice> default_input_device() override {
    // Read through the logged hardware-layer call rather than from the machine directly, so the
    // lookup shows in the call log.
    const AudioObjectPropertyAddress addr{kAudioHardwarePropertyDefaultInputDevice,
                                          kAudioObjectPropertyScopeGlobal,
                                          kAudioObjectPropertyElementMain};
    AudioObjectID device = 0;
    std::uint32_t size = sizeof device;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &addr, 0, nullptr, &size, &device) !=
            0 ||
        device == 0)
      return std::nullopt;
    return InputDevice{device};
  }

  vorn::Result<std::string> device_name(InputDevice device) override {
    const AudioObjectPropertyAddress addr{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal,
                                          kAudioObjectPropertyElementMain};
    CFStringRef name;
    std::uint32_t size = sizeof name;
    const OSStatus status = AudioObjectGetPropertyData(device.id, &addr, 0, nullptr, &size, &name);
    if (status != 0 || !name) return vorn::err("设备名称不可读");
    return *name;
  }

  vorn::Result<InputConfig> default_input_config(InputDevice device) override {
    // Configurations are served straight from the machine's input side, not through the
    // hardware-layer functions.
    return sim_hardware().input_default_config(device.id);
  }

  vorn::Result<std::vector<InputRange>> supported_input_configs(InputDevice device) override {
    return sim_hardware().input_ranges(device.id);
  }

  vorn::Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice device,
                                                                const StreamConfig& config,
                                                                SampleFormat format,
                                                                InputDataFn on_data,
                                                                InputErrorFn on_error) override {
    auto id = sim_hardware().open_input(device.id, config, format, std::move(on_data),
                                        std::move(on_error));
    // An open failure is handed on as it is; no handle is made, so nothing is closed.
    if (!id) return std::move(id).take_error();
    return std::unique_ptr<InputStream>(std::make_unique<SimInputStreamHandle>(*id));
  }
};

}  // namespace

// One host for the process, built on first call; it keeps no state of its own, since everything
// lives on the machine.
InputHost& default_input_host() {
  static SimInputHost host;
  return host;
}

}  // namespace vorn::platform
