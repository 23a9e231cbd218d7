// Inside of the simulated machine, shared by sim/sim_hardware.cpp (objects,
// properties, listeners, taps, I/O procs) and sim/sim_input.cpp (input streams).
// Not for use outside those two files.
//
// Threading: everything here is guarded by `State::mu` except what a record
// says otherwise. Callbacks are called with `mu` released.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/platform/sim/sim_hardware.h"

namespace vorn::platform {

// The machine's period: what its clock renders at each tick, and the one
// period a device that delivers on start hands over before start returns.
inline constexpr std::chrono::milliseconds kPeriod(10);

struct SimDevice {
  SimDeviceTraits traits;
  SimInputFaults faults;
  bool stalled = false;
};

struct SimListener {
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  AudioObjectPropertyListenerProc proc;
  void* client;
};

struct SimFault {
  SimCall call;
  OSStatus status;
  AudioObjectPropertySelector selector;
  int times;  // -1: every call
};

struct SimAggregateDevice {
  cf::Dictionary description;
  std::string uid;
  AudioObjectID tap = 0;
  AudioObjectID main_device = 0;
};

struct SimIoProc {
  AudioObjectID device = 0;
  dispatch_queue_t queue = nullptr;
  AudioDeviceIOBlock block;
  bool started = false;  // read by queued render items under State::mu
};

// One period of a started I/O proc, prepared under the lock.
struct SimIoJob {
  std::shared_ptr<SimIoProc> proc;
  std::shared_ptr<std::vector<float>> samples;
  std::uint32_t channels = 0;
};

struct SimInputStream {
  AudioObjectID device = 0;
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
  InputDataFn on_data;
  InputErrorFn on_error;
  bool playing = false;  // under State::mu
  // Held while a callback runs; `closed` is read and written under it, so a
  // closing thread waits out a callback in flight.
  std::mutex callback_mu;
  bool closed = false;
};

struct SimHardware::State {
  std::mutex mu;
  bool permission = true;
  bool manual_clock = false;
  bool clock_thread_started = false;
  AudioObjectID next_id = 100;
  std::uint64_t next_stream = 1;
  AudioObjectID default_output = 0;
  AudioObjectID default_input = 0;
  void* run_loop = nullptr;
  std::map<AudioObjectID, SimDevice> devices;
  std::map<AudioObjectID, SimTap> taps;
  std::map<AudioObjectID, SimAggregateDevice> aggregates;
  std::map<AudioDeviceIOProcID, std::shared_ptr<SimIoProc>> procs;
  std::map<std::uint64_t, std::shared_ptr<SimInputStream>> streams;
  std::vector<SimListener> listeners;
  std::vector<SimFault> faults;
  std::optional<AudioStreamBasicDescription> tap_format;
  std::vector<std::string> call_log;
  dispatch_queue_t notifier = nullptr;  // the layer's notification thread

  // Takes the status of a matching fault, counting it down. Needs `mu`.
  std::optional<OSStatus> take_fault(SimCall call, AudioObjectPropertySelector selector = 0);
  // Queues every listener of (object, selector) on the notifier. Needs `mu`.
  void fire(AudioObjectID object, AudioObjectPropertySelector selector);
  bool exists(AudioObjectID object) const;
};

// Closes `stream` and waits for a callback in flight. Call without `mu`.
void close_stream_record(SimInputStream& stream);

}  // namespace vorn::platform
