// The hardware-layer calls over the simulated machine: each is logged on it
// (tests read the order of calls) and served by it. Linked into the tests;
// the program links the sound-server layer instead.
#include "audio/platform/core_audio.h"

#include <string>

#include "audio/platform/sim/sim_hardware.h"

namespace vorn::platform {

namespace {

// Spells a selector as its four-character code, most significant byte first: 0x41424344 becomes
// "ABCD". Bytes are copied as they are, so a selector that is not printable text puts unprintable
// characters in the log.
std::string selector_text(AudioObjectPropertySelector sel) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((sel >> (24 - 8 * i)) & 0xFF);
  return s;
}

void log_property_call(const char* name, AudioObjectID object,
                       const AudioObjectPropertyAddress* address) {
  // Entries read name(object,'code'), the forms tests compare against; a null address is logged
  // with '?' in place of the code.
  sim_hardware().log_call(std::string(name) + "(" + std::to_string(object) + ",'" +
                          (address ? selector_text(address->mSelector) : "?") + "')");
}

// Logs a property call and serves it; a null address is refused.
template <class Serve>
OSStatus on_property(const char* name, AudioObjectID object,
                     const AudioObjectPropertyAddress* address, Serve&& serve) {
  log_property_call(name, object, address);
  // Logging comes first, so a call refused here still appears in the call log even though the
  // machine is never asked.
  if (address == nullptr) return kAudioHardwareIllegalOperationError;
  return serve(*address);
}

// Entry form for calls that carry no property address: name(id).
void log_object_call(const char* name, std::uint64_t id) {
  sim_hardware().log_call(std::string(name) + "(" + std::to_string(id) + ")");
}

}  // namespace

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address, std::uint32_t,
                                        const void*, std::uint32_t* out_size) {
  // The unnamed size and data arguments are ignored by every property call here; only the object,
  // address and buffers reach the machine.
  return on_property("AudioObjectGetPropertyDataSize", object, address, [&](auto& a) {
    return sim_hardware().get_property_size(object, a, out_size);
  });
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t, const void*, std::uint32_t* io_size,
                                    void* out_data) {
  return on_property("AudioObjectGetPropertyData", object, address, [&](auto& a) {
    return sim_hardware().get_property(object, a, io_size, out_data);
  });
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t, const void*, std::uint32_t size,
                                    const void* data) {
  return on_property("AudioObjectSetPropertyData", object, address, [&](auto& a) {
    return sim_hardware().set_property(object, a, size, data);
  });
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener,
                                        void* client_data) {
  // Listeners added here are what the machine's state changes fire, on its own notification queue
  // and never on the caller's thread.
  return on_property("AudioObjectAddPropertyListener", object, address, [&](auto& a) {
    return sim_hardware().add_listener(object, a, listener, client_data);
  });
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                           const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener,
                                           void* client_data) {
  return on_property("AudioObjectRemovePropertyListener", object, address, [&](auto& a) {
    return sim_hardware().remove_listener(object, a, listener, client_data);
  });
}

OSStatus AudioHardwareCreateProcessTap(const CATapDescription& description,
                                       AudioObjectID* out_tap) {
  // No tap exists yet, so the log shows 0; the new id goes back only through out_tap.
  log_object_call("AudioHardwareCreateProcessTap", 0);
  return sim_hardware().create_tap(description, out_tap);
}

OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) {
  log_object_call("AudioHardwareDestroyProcessTap", tap);
  return sim_hardware().destroy_tap(tap);
}

OSStatus AudioHardwareCreateAggregateDevice(const cf::Dictionary& description,
                                            AudioObjectID* out_device) {
  // As with taps, 0 is logged because the id exists only after the machine accepts the
  // description.
  log_object_call("AudioHardwareCreateAggregateDevice", 0);
  return sim_hardware().create_aggregate(description, out_device);
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) {
  log_object_call("AudioHardwareDestroyAggregateDevice", device);
  return sim_hardware().destroy_aggregate(device);
}

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* out_proc, AudioObjectID device,
                                            dispatch_queue_t queue, AudioDeviceIOBlock block) {
  // The log names the device, not the proc; the machine keeps the block and runs it on `queue`
  // once the proc is started on that device.
  log_object_call("AudioDeviceCreateIOProcIDWithBlock", device);
  return sim_hardware().create_io_proc(out_proc, device, queue, std::move(block));
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) {
  log_object_call("AudioDeviceDestroyIOProcID", device);
  return sim_hardware().destroy_io_proc(device, proc);
}

// Start and stop are logged before the machine checks the proc, so calls it rejects are in the log
// too.
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID proc) {
  log_object_call("AudioDeviceStart", device);
  return sim_hardware().start_device(device, proc);
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID proc) {
  log_object_call("AudioDeviceStop", device);
  return sim_hardware().stop_device(device, proc);
}

// Answers with the permission tests set through set_permission, which every reset sets back to
// granted.
bool CGPreflightScreenCaptureAccess() {
  sim_hardware().log_call("CGPreflightScreenCaptureAccess()");
  return sim_hardware().permission();
}

}  // namespace vorn::platform
