// The slice of a Core Audio–style hardware layer that the process-tap module
// uses: property get/set/size and listeners on audio objects, process taps,
// aggregate devices, I/O blocks and device start/stop, plus the screen and
// system audio recording permission check.
//
// Linux has no Core Audio, so two backends serve these calls, chosen at link
// time: the program's is the machine's sound server (pulse/core_audio_pulse.cpp:
// the default sink's monitor stands for the tapped output), the tests' is
// the simulated machine of sim/sim_hardware.h. The calls keep the names and
// the status-code style of the platform so the module above reads like its
// macOS counterpart; the types are our own and only as wide as that module
// needs.
//
// Threading: every call may come from any thread. Property listeners run on
// the layer's own notification thread; an I/O block runs serially, on the
// dispatch queue it was registered with (simulated machine) or on the sound
// server connection's event thread. After `AudioDeviceStop` or
// `AudioDeviceDestroyIOProcID` returns, the block is not running and is not
// called again (call neither from inside the block).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/platform/cf.h"
#include "audio/platform/dispatch.h"

namespace vorn::platform {

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

// Four-character codes, written the way the platform spells them.
constexpr std::uint32_t fourcc(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr AudioObjectID kAudioObjectUnknown = 0;

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourcc("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourcc("inpt");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// Selectors the module and the input layer read or write.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourcc("dOut");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = fourcc("dIn ");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyRunLoop = fourcc("rnlp");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourcc("uid ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourcc("lnam");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourcc("nsrt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = fourcc("slay");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = fourcc("goin");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyFormat = fourcc("tfmt");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyUID = fourcc("tuid");

// Statuses the layer returns for its own refusals.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourcc("!obj"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourcc("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(fourcc("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourcc("nope"));

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

// A string property ('uid ', 'tuid', 'lnam') is written as this handle;
// null when the object has no such string. The handle owns its text.
using CFStringRef = std::shared_ptr<const std::string>;

// The null run loop written to 'rnlp': notifications on the layer's thread.
using CFRunLoopRef = void*;

struct AudioStreamBasicDescription {
  double mSampleRate = 0.0;
  std::uint32_t mFormatID = 0;
  std::uint32_t mFormatFlags = 0;
  std::uint32_t mChannelsPerFrame = 0;
  std::uint32_t mBitsPerChannel = 0;
};
inline constexpr std::uint32_t kAudioFormatLinearPCM = fourcc("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;

struct AudioBuffer {
  std::uint32_t mNumberChannels = 0;
  std::uint32_t mDataByteSize = 0;
  void* mData = nullptr;
};

// Variable-length: mNumberBuffers entries follow, the first one inline.
// 'slay' reports its size; read it into a buffer of that many bytes.
struct AudioBufferList {
  std::uint32_t mNumberBuffers = 0;
  AudioBuffer mBuffers[1];
};

inline constexpr std::size_t audio_buffer_list_size(std::uint32_t buffers) {
  return sizeof(AudioBufferList) + (buffers > 1 ? buffers - 1 : 0) * sizeof(AudioBuffer);
}

using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID object, std::uint32_t count,
                                                     const AudioObjectPropertyAddress* addresses,
                                                     void* client_data);

// The I/O block: the aggregate device's input for one period; the output
// list may be null. Called on the queue given at registration.
using AudioDeviceIOBlock =
    std::function<void(const AudioBufferList* input, AudioBufferList* output)>;
struct OpaqueIOProc;
using AudioDeviceIOProcID = OpaqueIOProc*;

// Mute behaviour of a tap: the tapped audio still reaches the speakers.
inline constexpr int CATapUnmuted = 0;

// What a process tap captures. Built the way the platform's class is:
// start from `stereo_global_tap_excluding`, then set the fields.
struct CATapDescription {
  // initStereoGlobalTapButExcludeProcesses:
  static CATapDescription stereo_global_tap_excluding(std::vector<AudioObjectID> processes);

  bool stereo = false;
  bool global = false;
  std::vector<AudioObjectID> excluded_processes;
  std::string name;
  bool is_private = false;
  int mute_behavior = CATapUnmuted;
  bool exclusive = false;
  std::string uuid;  // the description's UUID, as UUIDString
};

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        std::uint32_t qualifier_size, const void* qualifier,
                                        std::uint32_t* out_size);
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t qualifier_size, const void* qualifier,
                                    std::uint32_t* io_size, void* out_data);
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t qualifier_size, const void* qualifier,
                                    std::uint32_t size, const void* data);
OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* client_data);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                           const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener,
                                           void* client_data);

OSStatus AudioHardwareCreateProcessTap(const CATapDescription& description, AudioObjectID* out_tap);
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap);
OSStatus AudioHardwareCreateAggregateDevice(const cf::Dictionary& description,
                                            AudioObjectID* out_device);
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device);

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* out_proc, AudioObjectID device,
                                            dispatch_queue_t queue, AudioDeviceIOBlock block);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc);
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID proc);
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID proc);

// CoreGraphics: whether the process may record the screen and system audio.
// Only checks; never asks the user.
bool CGPreflightScreenCaptureAccess();

}  // namespace vorn::platform
