// Audio input-stream layer: finds the default input device and its
// configurations and runs an input stream that delivers interleaved buffers
// to a data callback and stream faults to an error callback. The microphone
// thread is its only user.
//
// `InputHost` is the seam; `default_input_host()` is chosen at link time:
// the machine's sound server in the program (pulse/input_pulse.cpp), the
// simulated machine in the tests (sim/input_sim.cpp). A macOS build would
// bind it to audio units.
//
// Threading: `InputHost` calls come from one thread at a time (the
// microphone thread). A stream's data callback runs on the layer's
// real-time thread, its error callback on any thread of the layer; neither
// is running or called again once the stream has been destroyed (dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vorn::platform {

enum class SampleFormat {
  I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32,
};

// "I8", "F32", "DsdU16", ...
std::string_view sample_format_name(SampleFormat format);

// A device as the layer names it.
struct InputDevice {
  std::uint32_t id = 0;
};

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// One supported input configuration: a rate range for a channel count and
// sample format.
struct InputRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;  // 0: the layer's default buffer size
};

enum class StreamErrorKind {
  DeviceNotAvailable,  // the device went away (unplugged, reset)
  BackendSpecific,     // anything else the layer reports
};

// The layer's text for an error kind, used when an error has no message.
std::string_view stream_error_kind_text(StreamErrorKind kind);

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::BackendSpecific;
  std::optional<std::string> message;
};

// One buffer of interleaved samples of the stream's sample format.
struct InputBuffer {
  SampleFormat format = SampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;  // values, not frames
};

using InputDataFn = std::function<void(const InputBuffer&)>;
using InputErrorFn = std::function<void(const StreamError&)>;

// A built stream. Destroying it stops it and releases its callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivery; fails with the layer's text.
  virtual vorn::Status play() = 0;
};

class InputHost {
 public:
  virtual ~InputHost() = default;

  // The current default input device; none when there is no such device.
  virtual std::optional<InputDevice> default_input_device() = 0;
  // The name as the system shows it.
  virtual vorn::Result<std::string> device_name(InputDevice device) = 0;
  // Fails with the layer's text when the device offers no input config.
  virtual vorn::Result<InputConfig> default_input_config(InputDevice device) = 0;
  virtual vorn::Result<std::vector<InputRange>> supported_input_configs(InputDevice device) = 0;
  // Builds (does not start) a stream of `format` samples.
  virtual vorn::Result<std::unique_ptr<InputStream>> build_input_stream(
      InputDevice device, const StreamConfig& config, SampleFormat format, InputDataFn on_data,
      InputErrorFn on_error) = 0;
};

// The input layer the binary was linked with. Lives for the whole process.
InputHost& default_input_host();

}  // namespace vorn::platform
