// The simulated machine behind core_audio.h and the input-stream layer: its
// devices (default output and input, names, nominal rates, channel counts,
// input configurations), the recording permission, process taps, aggregate
// devices, I/O procs, input streams and property listeners, and a clock
// thread that plays every started I/O block and input stream in 10 ms
// periods the way hardware does.
//
// Product default (`reset()`, also the state at first use): permission
// granted; "VORN 模拟输出" (48 kHz stereo) as default output; "VORN 模拟麦克风"
// (48 kHz mono F32, supports 44.1–48 kHz F32) as default input; both
// deliver silence; the clock thread runs.
//
// Tests switch the clock to manual and drive the machine themselves: device
// changes (which fire the listeners), rate changes, injected statuses and
// error texts, stalls, stream errors and hand-made buffers.
//
// Threading: every member may be called from any thread. Listeners run on
// the machine's notification thread; I/O blocks on their dispatch queue;
// input callbacks on the thread that renders (the clock thread, or the test
// thread calling `render` / `deliver_input` / `raise_stream_error`). No
// lock of the machine is held while any callback runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/platform/core_audio.h"
#include "audio/platform/input_stream.h"

namespace vorn::platform {

struct SimDeviceTraits {
  std::string name;
  std::string uid;                    // empty: one is made up
  double nominal_rate = 48000.0;
  std::uint32_t output_channels = 0;  // > 0: can be a default output
  std::uint16_t input_channels = 0;   // > 0: can be a default input
  SampleFormat input_format = SampleFormat::F32;  // of the default input config
  std::vector<InputRange> input_ranges;            // supported input configs
  float signal = 0.0f;  // every sample it plays (taps) or records, in -1..1
  // Hands over a first period from within the call that starts it (an input
  // stream's play, an I/O proc's start on its aggregate), before that call
  // returns, as a sound server may on its own thread.
  bool delivers_on_start = false;
};

// Input-side faults of one device; each text ends up in a warning.
struct SimInputFaults {
  std::optional<std::string> default_config_error;
  std::optional<std::string> supported_configs_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
};

// Calls a fault can be injected into.
enum class SimCall {
  GetProperty,  // for one selector; status 0 on a string property yields null
  AddListener,  // for one selector
  CreateProcessTap,
  CreateAggregateDevice,
  DestroyAggregateDevice,  // the device stays, as one a crashed process left
  CreateIOProc,
  DeviceStart,
};

struct SimTap {
  AudioObjectID id = 0;
  CATapDescription description;
  std::string uid;
  AudioStreamBasicDescription format;
};

struct SimStreamInfo {
  AudioObjectID device = 0;
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
  bool playing = false;
};

struct SimIoProc;  // inside of the machine (sim_state.h)
struct SimIoJob;

struct SimAggregate {
  AudioObjectID id = 0;
  cf::Dictionary description;
};

class SimHardware {
 public:
  SimHardware();
  ~SimHardware();
  SimHardware(const SimHardware&) = delete;
  SimHardware& operator=(const SimHardware&) = delete;

  // --- Machine set-up -------------------------------------------------------
  // Back to the product default. Taps, aggregates, I/O procs, streams, faults
  // and device listeners are dropped; listeners on the system object stay,
  // as on a real machine. The clock mode is kept.
  void reset();
  AudioObjectID add_device(SimDeviceTraits traits);
  // Unplugs: open input streams on it fail with DeviceNotAvailable; a
  // default role it had becomes 0 (listeners fire).
  void remove_device(AudioObjectID device);
  // 0 = none. Fires the 'dOut' / 'dIn ' listeners of the system object.
  void set_default_output(AudioObjectID device);
  void set_default_input(AudioObjectID device);
  // Fires the device's 'nsrt' listeners. Taps made later run at this rate.
  void set_nominal_rate(AudioObjectID device, double rate);
  void set_signal(AudioObjectID device, float value);
  void set_permission(bool granted);

  // --- Faults ---------------------------------------------------------------
  // The next `times` calls (-1: all) of `call` return `status` (for
  // property calls only those of `selector`).
  void fail(SimCall call, OSStatus status, AudioObjectPropertySelector selector = 0,
            int times = -1);
  void set_input_faults(AudioObjectID device, SimInputFaults faults);
  // Overrides the format of taps made from now on (none: the default
  // output's nominal rate, 2 channels, 32-bit float).
  void set_tap_format(std::optional<AudioStreamBasicDescription> format);
  // A stalled device delivers nothing (its taps neither).
  void set_stalled(AudioObjectID device, bool stalled);
  // Calls the error callback of every open input stream of `device`.
  void raise_stream_error(AudioObjectID device, const StreamError& error);

  // --- Clock ----------------------------------------------------------------
  // Manual: no clock thread renders; the test calls `render`.
  void set_manual_clock(bool manual);
  // Plays one period of `period` to every started I/O block and playing
  // input stream; returns after each has run.
  void render(std::chrono::milliseconds period = std::chrono::milliseconds(10));
  // Hands `input` (may be null) to every started I/O block as is.
  void deliver_io(const AudioBufferList* input);
  // Hands `samples` values of the stream's format to the open, playing
  // input streams of `device`.
  void deliver_input(AudioObjectID device, const void* data, std::size_t samples);
  // Returns once every listener call fired so far has run.
  void flush_notifications();

  // --- Inspection -----------------------------------------------------------
  AudioObjectID default_output();
  AudioObjectID default_input();
  std::vector<SimTap> taps();
  std::vector<SimAggregate> aggregates();
  std::size_t io_procs();          // registered, started or not
  std::size_t started_io_procs();
  std::vector<SimStreamInfo> input_streams();  // built and not yet dropped
  std::size_t listeners(AudioObjectID object, AudioObjectPropertySelector selector);
  // Every call of core_audio.h made, as "Name(object,'sel')" / "Name(id)".
  std::vector<std::string> call_log();
  void clear_call_log();

  // --- Served to core_audio.cpp and the input layer -------------------------
  OSStatus get_property_size(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t*);
  OSStatus get_property(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t*, void*);
  OSStatus set_property(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t,
                        const void*);
  OSStatus add_listener(AudioObjectID, const AudioObjectPropertyAddress&,
                        AudioObjectPropertyListenerProc, void*);
  OSStatus remove_listener(AudioObjectID, const AudioObjectPropertyAddress&,
                           AudioObjectPropertyListenerProc, void*);
  OSStatus create_tap(const CATapDescription&, AudioObjectID*);
  OSStatus destroy_tap(AudioObjectID);
  OSStatus create_aggregate(const cf::Dictionary&, AudioObjectID*);
  OSStatus destroy_aggregate(AudioObjectID);
  OSStatus create_io_proc(AudioDeviceIOProcID*, AudioObjectID, dispatch_queue_t,
                          AudioDeviceIOBlock);
  OSStatus destroy_io_proc(AudioObjectID, AudioDeviceIOProcID);
  OSStatus start_device(AudioObjectID, AudioDeviceIOProcID);
  OSStatus stop_device(AudioObjectID, AudioDeviceIOProcID);
  bool permission();
  void log_call(std::string entry);

  vorn::Result<InputConfig> input_default_config(AudioObjectID);
  vorn::Result<std::vector<InputRange>> input_ranges(AudioObjectID);
  vorn::Result<std::uint64_t> open_input(AudioObjectID, const StreamConfig&, SampleFormat,
                                         InputDataFn, InputErrorFn);
  vorn::Status play_input(std::uint64_t stream);
  void close_input(std::uint64_t stream);

 private:
  struct State;
  void render_inputs(std::chrono::milliseconds period);
  std::optional<SimIoJob> io_job(const std::shared_ptr<SimIoProc>& proc,
                                 std::chrono::milliseconds period);  // needs State::mu held
  void queue_io(const SimIoJob& job);
  void ensure_clock_thread();  // needs State::mu held
  // Stops a proc and waits out a block in flight; `unregister` also drops it.
  OSStatus halt_io_proc(AudioObjectID device, AudioDeviceIOProcID id, bool unregister);
  std::unique_ptr<State> s_;
};

// The machine of this process; created at first use, never destroyed.
SimHardware& sim_hardware();

}  // namespace vorn::platform
