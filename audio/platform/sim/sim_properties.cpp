// Properties and listeners of the simulated machine's objects: the system
// object, devices, taps and aggregate devices.
#include <algorithm>

#include "audio/platform/sim/sim_hardware.h"
#include "audio/platform/sim/sim_state.h"

namespace vorn::platform {

namespace {

using Lock = std::unique_lock<std::mutex>;

template <class T>
OSStatus write_value(std::uint32_t* io_size, void* out, const T& value) {
  // A buffer that is too small is refused rather than truncated; on success io_size is overwritten
  // with the bytes written.
  if (io_size == nullptr || out == nullptr || *io_size < sizeof(T))
    return kAudioHardwareBadPropertySizeError;
  *static_cast<T*>(out) = value;
  *io_size = sizeof(T);
  return kAudioHardwareNoError;
}

// The layout is one interleaved buffer holding every channel, or an empty list when there are
// none.
std::uint32_t buffer_count(std::uint32_t channels) { return channels > 0 ? 1 : 0; }

OSStatus write_stream_config(std::uint32_t* io_size, void* out, std::uint32_t channels) {
  const std::uint32_t buffers = buffer_count(channels);
  if (io_size == nullptr || out == nullptr || *io_size < audio_buffer_list_size(buffers))
    return kAudioHardwareBadPropertySizeError;
  auto* list = static_cast<AudioBufferList*>(out);
  list->mNumberBuffers = buffers;
  // The buffer reports only its channel count; a byte size of 0 and a null data pointer show that
  // it describes layout, not audio.
  if (buffers > 0) list->mBuffers[0] = AudioBuffer{channels, 0, nullptr};
  *io_size = static_cast<std::uint32_t>(audio_buffer_list_size(buffers));
  return kAudioHardwareNoError;
}

}  // namespace

OSStatus SimHardware::get_property_size(AudioObjectID object,
                                        const AudioObjectPropertyAddress& address,
                                        std::uint32_t* out_size) {
  if (out_size == nullptr) return kAudioHardwareBadPropertySizeError;
  // Stream configuration is the only selector answered here; every other selector is refused
  // before any fault or object lookup.
  if (address.mSelector != kAudioDevicePropertyStreamConfiguration) {
    return kAudioHardwareUnknownPropertyError;
  }
  Lock lock(s_->mu);
  // A status-0 fault is consumed here without effect, so the reported size stays the real one.
  if (auto fault = s_->take_fault(SimCall::GetProperty, address.mSelector); fault && *fault != 0)
    return *fault;
  std::uint32_t channels = 0;
  if (auto dev = s_->devices.find(object); dev != s_->devices.end()) {
    channels = address.mScope == kAudioObjectPropertyScopeInput ? dev->second.traits.input_channels
                                                                : dev->second.traits.output_channels;
  } else if (auto agg = s_->aggregates.find(object); agg != s_->aggregates.end()) {
    // An aggregate's input channels come from its tap's format; its output scope, or a tap already
    // destroyed, counts as 0 channels.
    auto tap = s_->taps.find(agg->second.tap);
    if (address.mScope == kAudioObjectPropertyScopeInput && tap != s_->taps.end())
      channels = tap->second.format.mChannelsPerFrame;
  } else {
    return kAudioHardwareBadObjectError;
  }
  *out_size = static_cast<std::uint32_t>(audio_buffer_list_size(buffer_count(channels)));
  return kAudioHardwareNoError;
}

OSStatus SimHardware::get_property(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::uint32_t* io_size, void* out) {
  Lock lock(s_->mu);
  const AudioObjectPropertySelector sel = address.mSelector;
  // A fault with status 0 makes the property read as null / zero.
  bool blank = false;
  // The fault is taken before the object is looked up, so a counted fault is used up even by a
  // read of an unknown object or selector.
  if (auto fault = s_->take_fault(SimCall::GetProperty, sel)) {
    if (*fault != 0) return *fault;
    blank = true;
  }
  auto string_value = [&](const std::string& text) {
    // A blank string property is a null CFStringRef; otherwise a newly allocated copy of the text
    // is returned.
    return write_value(io_size, out, blank ? CFStringRef() : std::make_shared<std::string>(text));
  };
  auto running = [&](AudioObjectID device) {
    std::uint32_t on = 0;
    // Reports 1 if any started I/O proc belongs to this object, however many are registered.
    for (auto& [id, proc] : s_->procs)
      if (proc->device == device && proc->started) on = 1;
    return write_value(io_size, out, blank ? 0u : on);
  };

  // Ids are looked up in order as the system object, devices, taps, then aggregates; an id found
  // in none gives a bad-object error.
  if (object == kAudioObjectSystemObject) {
    if (sel == kAudioHardwarePropertyDefaultOutputDevice)
      return write_value(io_size, out, blank ? 0u : s_->default_output);
    if (sel == kAudioHardwarePropertyDefaultInputDevice)
      return write_value(io_size, out, blank ? 0u : s_->default_input);
    if (sel == kAudioHardwarePropertyRunLoop)
      return write_value(io_size, out, blank ? CFRunLoopRef() : s_->run_loop);
    return kAudioHardwareUnknownPropertyError;
  }
  if (auto dev = s_->devices.find(object); dev != s_->devices.end()) {
    const SimDeviceTraits& traits = dev->second.traits;
    if (sel == kAudioDevicePropertyDeviceUID) return string_value(traits.uid);
    if (sel == kAudioObjectPropertyName) return string_value(traits.name);
    if (sel == kAudioDevicePropertyNominalSampleRate)
      return write_value(io_size, out, blank ? 0.0 : traits.nominal_rate);
    if (sel == kAudioDevicePropertyStreamConfiguration) {
      // Any scope other than input counts as output.
      const std::uint32_t ch = address.mScope == kAudioObjectPropertyScopeInput
                                   ? traits.input_channels
                                   : traits.output_channels;
      return write_stream_config(io_size, out, blank ? 0 : ch);
    }
    if (sel == kAudioDevicePropertyDeviceIsRunning) return running(object);
    return kAudioHardwareUnknownPropertyError;
  }
  if (auto tap = s_->taps.find(object); tap != s_->taps.end()) {
    if (sel == kAudioTapPropertyFormat)
      return write_value(io_size, out,
                         blank ? AudioStreamBasicDescription{} : tap->second.format);
    if (sel == kAudioTapPropertyUID) return string_value(tap->second.uid);
    return kAudioHardwareUnknownPropertyError;
  }
  if (auto agg = s_->aggregates.find(object); agg != s_->aggregates.end()) {
    auto tap = s_->taps.find(agg->second.tap);
    // A destroyed tap leaves a zeroed format, so the aggregate then reports rate 0 and no input
    // channels.
    const AudioStreamBasicDescription fmt =
        tap != s_->taps.end() ? tap->second.format : AudioStreamBasicDescription{};
    if (sel == kAudioDevicePropertyDeviceUID) return string_value(agg->second.uid);
    if (sel == kAudioDevicePropertyNominalSampleRate)
      return write_value(io_size, out, blank ? 0.0 : fmt.mSampleRate);
    if (sel == kAudioDevicePropertyStreamConfiguration) {
      const bool input = address.mScope == kAudioObjectPropertyScopeInput;
      // Aggregates expose only input: the output scope always gets an empty list.
      return write_stream_config(io_size, out, blank || !input ? 0 : fmt.mChannelsPerFrame);
    }
    if (sel == kAudioDevicePropertyDeviceIsRunning) return running(object);
    return kAudioHardwareUnknownPropertyError;
  }
  return kAudioHardwareBadObjectError;
}

OSStatus SimHardware::set_property(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::uint32_t size, const void* data) {
  Lock lock(s_->mu);
  // Only the system object's run loop is writable; any other write reports an unknown property on
  // an existing object and a bad object otherwise.
  if (object != kAudioObjectSystemObject || address.mSelector != kAudioHardwarePropertyRunLoop)
    return s_->exists(object) ? kAudioHardwareUnknownPropertyError : kAudioHardwareBadObjectError;
  // The size must be exactly one run-loop reference, neither larger nor smaller.
  if (size != sizeof(CFRunLoopRef) || data == nullptr) return kAudioHardwareBadPropertySizeError;
  s_->run_loop = *static_cast<const CFRunLoopRef*>(data);
  return kAudioHardwareNoError;
}

OSStatus SimHardware::add_listener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   AudioObjectPropertyListenerProc proc, void* client) {
  Lock lock(s_->mu);
  // Faults apply before the existence check, so an injected status is returned even for an unknown
  // object.
  if (auto fault = s_->take_fault(SimCall::AddListener, address.mSelector); fault && *fault != 0)
    return *fault;
  if (!s_->exists(object)) return kAudioHardwareBadObjectError;
  if (proc == nullptr) return kAudioHardwareIllegalOperationError;
  // Duplicates are not rejected: registering the same proc, client and address twice adds two
  // entries.
  s_->listeners.push_back(SimListener{object, address, proc, client});
  return kAudioHardwareNoError;
}

OSStatus SimHardware::remove_listener(AudioObjectID object,
                                      const AudioObjectPropertyAddress& address,
                                      AudioObjectPropertyListenerProc proc, void* client) {
  Lock lock(s_->mu);
  // Matches on all of object, selector, scope, element, proc and client; only the first match is
  // removed, so each duplicate registration needs its own removal.
  auto it = std::find_if(s_->listeners.begin(), s_->listeners.end(), [&](const SimListener& l) {
    return l.object == object && l.address.mSelector == address.mSelector &&
           l.address.mScope == address.mScope && l.address.mElement == address.mElement &&
           l.proc == proc && l.client == client;
  });
  // An unmatched removal is an illegal-operation error rather than a silent no-op; no fault can be
  // injected into this call.
  if (it == s_->listeners.end()) return kAudioHardwareIllegalOperationError;
  s_->listeners.erase(it);
  return kAudioHardwareNoError;
}

}  // namespace vorn::platform
