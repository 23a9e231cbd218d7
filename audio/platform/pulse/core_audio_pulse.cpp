// The hardware layer over the machine's sound server. What the process-tap
// module builds maps onto the server like this:
//   default output device ('dOut')  the server's default sink; a sink's
//                                    'uid ' is its name
//   'dOut' listeners                 fire when the default sink changes and
//                                    when the server goes away or comes back
//                                    (not when a 'dOut' read was waiting for
//                                    it to come back: that read already sees
//                                    the new connection)
//   process tap                      bookkeeping only; its format is what the
//                                    stream delivers: 48 kHz mono float
//   aggregate device                 the monitor source of its main
//                                    sub-device's sink, found in the sink's info
//   I/O block, device start/stop     a record stream on that monitor; the
//                                    block runs on the server connection's
//                                    event thread, one buffer at a time
//   recording permission             none exists on Linux: always granted
// The server converts whatever the sink plays to 48 kHz mono, so no sink
// ever reports a rate change of its own ('nsrt' listeners never fire).
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/base/track_format.h"
#include "audio/platform/core_audio.h"
#include "audio/platform/dispatch.h"
#include "audio/platform/pulse/pulse_record.h"
#include "audio/platform/pulse/pulse_server.h"

namespace vorn::platform {

struct OpaqueIOProc {
  AudioObjectID device = 0;
  AudioDeviceIOBlock block;
};

namespace {

// What every record stream delivers (pulse_record.h).
constexpr double kTapRate = vorn::audio::SAMPLE_RATE;
constexpr std::size_t kBlockFrames = 1024;

// A running aggregate device: the block fed from a record stream.
struct Capture {
  std::string monitor;
  AudioDeviceIOBlock block;
  // Owned by the event thread while the stream runs.
  std::array<float, kBlockFrames> scratch{};
  AudioBufferList list;
  std::unique_ptr<PulseRecordStream> stream;  // destroyed first
};

struct Aggregate {
  std::string monitor;  // the monitor source of the main sub-device
  std::unique_ptr<OpaqueIOProc> proc;
  std::unique_ptr<Capture> capture;  // while started
};

struct Listener {
  AudioObjectID object;
  AudioObjectPropertySelector selector;
  AudioObjectPropertyListenerProc proc;
  void* client;
};

// Converts one piece of the stream and hands it to the block. k / 32767 is
// the float that the tap sink's conversion turns back into exactly k.
void feed_block(Capture& c, const std::int16_t* samples, std::size_t count) {
  while (count > 0) {
    const std::size_t n = std::min(count, kBlockFrames);
    for (std::size_t i = 0; i < n; ++i) c.scratch[i] = static_cast<float>(samples[i]) / 32767.0f;
    c.list.mNumberBuffers = 1;
    c.list.mBuffers[0] = AudioBuffer{1, static_cast<std::uint32_t>(n * sizeof(float)),
                                     c.scratch.data()};
    c.block(&c.list, nullptr);
    samples += n;
    count -= n;
  }
}

class PulseHardware {
 public:
  static PulseHardware& get() {
    static PulseHardware* hw = new PulseHardware();  // lives as long as the server link
    return *hw;
  }

  OSStatus get_size(AudioObjectID object, const AudioObjectPropertyAddress& a,
                    std::uint32_t* out) {
    std::lock_guard held(mu_);
    if (a.mSelector == kAudioDevicePropertyStreamConfiguration && aggregates_.count(object)) {
      *out = static_cast<std::uint32_t>(audio_buffer_list_size(1));
      return kAudioHardwareNoError;
    }
    return kAudioHardwareUnknownPropertyError;
  }

  OSStatus get(AudioObjectID object, const AudioObjectPropertyAddress& a, std::uint32_t* size,
               void* out) {
    if (size == nullptr || out == nullptr) return kAudioHardwareIllegalOperationError;
    if (object == kAudioObjectSystemObject && a.mSelector == kAudioHardwarePropertyDefaultOutputDevice) {
      if (*size < sizeof(AudioObjectID)) return kAudioHardwareBadPropertySizeError;
      const auto defaults =
          PulseServer::instance().defaults(PULSE_REPLY_TIMEOUT, PulseServer::Reader::SinkWatcher);
      if (!defaults) return kAudioHardwareIllegalOperationError;  // no server
      std::lock_guard held(mu_);
      *static_cast<AudioObjectID*>(out) = defaults->sink.empty() ? 0 : sink_id(defaults->sink);
      *size = sizeof(AudioObjectID);
      return kAudioHardwareNoError;
    }
    std::lock_guard held(mu_);
    if (auto it = sink_names_.find(object); it != sink_names_.end()) {
      switch (a.mSelector) {
        case kAudioDevicePropertyDeviceUID:
        case kAudioObjectPropertyName: return put_string(it->second, size, out);
        case kAudioDevicePropertyNominalSampleRate: return put(kTapRate, size, out);
        default: return kAudioHardwareUnknownPropertyError;
      }
    }
    if (auto it = taps_.find(object); it != taps_.end()) {
      switch (a.mSelector) {
        case kAudioTapPropertyFormat: {
          AudioStreamBasicDescription f;
          f.mSampleRate = kTapRate;
          f.mFormatID = kAudioFormatLinearPCM;
          f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
          f.mChannelsPerFrame = 1;
          f.mBitsPerChannel = 32;
          return put(f, size, out);
        }
        case kAudioTapPropertyUID: return put_string(it->second, size, out);
        default: return kAudioHardwareUnknownPropertyError;
      }
    }
    if (auto it = aggregates_.find(object); it != aggregates_.end()) {
      switch (a.mSelector) {
        case kAudioDevicePropertyDeviceIsRunning:
          return put(std::uint32_t{it->second.capture != nullptr}, size, out);
        case kAudioDevicePropertyStreamConfiguration: {
          if (*size < audio_buffer_list_size(1)) return kAudioHardwareBadPropertySizeError;
          auto* list = static_cast<AudioBufferList*>(out);
          list->mNumberBuffers = 1;
          list->mBuffers[0] = AudioBuffer{1, 0, nullptr};
          *size = static_cast<std::uint32_t>(audio_buffer_list_size(1));
          return kAudioHardwareNoError;
        }
        default: return kAudioHardwareUnknownPropertyError;
      }
    }
    return kAudioHardwareBadObjectError;
  }

  OSStatus set(AudioObjectID object, const AudioObjectPropertyAddress& a) {
    // Notifications always come on a thread of the layer's own.
    if (object == kAudioObjectSystemObject && a.mSelector == kAudioHardwarePropertyRunLoop)
      return kAudioHardwareNoError;
    return kAudioHardwareUnknownPropertyError;
  }

  OSStatus add_listener(AudioObjectID object, const AudioObjectPropertyAddress& a,
                        AudioObjectPropertyListenerProc proc, void* client) {
    if (proc == nullptr) return kAudioHardwareIllegalOperationError;
    bool watch = false;
    {
      std::lock_guard held(mu_);
      if (object != kAudioObjectSystemObject && !sink_names_.count(object))
        return kAudioHardwareBadObjectError;
      listeners_.push_back(Listener{object, a.mSelector, proc, client});
      if (object == kAudioObjectSystemObject &&
          a.mSelector == kAudioHardwarePropertyDefaultOutputDevice && notifier_ == nullptr) {
        notifier_ = dispatch_queue_create("vorn.pulse.notify", nullptr);
        watch = true;
      }
    }
    if (watch) {
      PulseServer::instance().watch_default_sink([this] {
        dispatch_async(notifier_, [this] {
          fire(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
        });
      });
    }
    return kAudioHardwareNoError;
  }

  OSStatus remove_listener(AudioObjectID object, const AudioObjectPropertyAddress& a,
                           AudioObjectPropertyListenerProc proc, void* client) {
    std::lock_guard held(mu_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->object == object && it->selector == a.mSelector && it->proc == proc &&
          it->client == client) {
        listeners_.erase(it);
        return kAudioHardwareNoError;
      }
    }
    return kAudioHardwareIllegalOperationError;
  }

  OSStatus create_tap(const CATapDescription& description, AudioObjectID* out) {
    if (out == nullptr) return kAudioHardwareIllegalOperationError;
    std::lock_guard held(mu_);
    *out = next_id_++;
    taps_[*out] = description.uuid;
    return kAudioHardwareNoError;
  }

  OSStatus destroy_tap(AudioObjectID tap) {
    std::lock_guard held(mu_);
    return taps_.erase(tap) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
  }

  OSStatus create_aggregate(const cf::Dictionary& description, AudioObjectID* out) {
    if (out == nullptr) return kAudioHardwareIllegalOperationError;
    const cf::Value* main = cf::find(description, "master");
    if (main == nullptr || main->as_string() == nullptr) return kAudioHardwareIllegalOperationError;
    // Never a guess from the name: the sink says which source monitors it.
    auto monitor = PulseServer::instance().monitor_of_sink(*main->as_string());
    if (!monitor) return kAudioHardwareBadObjectError;
    std::lock_guard held(mu_);
    *out = next_id_++;
    aggregates_[*out].monitor = std::move(monitor).value();
    return kAudioHardwareNoError;
  }

  OSStatus destroy_aggregate(AudioObjectID device) {
    std::unique_ptr<Capture> running;
    {
      std::lock_guard held(mu_);
      auto it = aggregates_.find(device);
      if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
      running = std::move(it->second.capture);
      aggregates_.erase(it);
    }
    return kAudioHardwareNoError;  // `running` stops its stream here, outside the lock
  }

  OSStatus create_io_proc(AudioDeviceIOProcID* out, AudioObjectID device,
                          AudioDeviceIOBlock block) {
    if (out == nullptr || !block) return kAudioHardwareIllegalOperationError;
    std::lock_guard held(mu_);
    auto it = aggregates_.find(device);
    if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
    if (it->second.proc) return kAudioHardwareIllegalOperationError;  // one per device here
    it->second.proc = std::make_unique<OpaqueIOProc>(OpaqueIOProc{device, std::move(block)});
    *out = it->second.proc.get();
    return kAudioHardwareNoError;
  }

  OSStatus destroy_io_proc(AudioObjectID device, AudioDeviceIOProcID proc) {
    return stop_capture(device, proc, true);
  }

  OSStatus start(AudioObjectID device, AudioDeviceIOProcID proc) {
    auto capture = std::make_unique<Capture>();
    {
      std::lock_guard held(mu_);
      auto it = aggregates_.find(device);
      if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
      if (proc == nullptr || it->second.proc.get() != proc) return kAudioHardwareIllegalOperationError;
      if (it->second.capture) return kAudioHardwareNoError;  // already running
      capture->monitor = it->second.monitor;
      capture->block = proc->block;
    }
    Capture* c = capture.get();
    RecordCallbacks callbacks;
    callbacks.on_samples = [c](const std::int16_t* samples, std::size_t count) {
      feed_block(*c, samples, count);
    };
    // Anything but the sink's monitor (the server's fallback after the sink
    // vanished, say a microphone) is dropped until the tap is rebuilt.
    callbacks.on_moved = [c](const char* source) { return c->monitor == source; };
    auto stream = PulseRecordStream::open(PulseServer::instance(), c->monitor,
                                          "vorn system audio", false, std::move(callbacks));
    if (!stream) return kAudioHardwareIllegalOperationError;
    capture->stream = std::move(stream).value();
    std::lock_guard held(mu_);
    auto it = aggregates_.find(device);
    if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
    it->second.capture = std::move(capture);
    return kAudioHardwareNoError;
  }

  OSStatus stop(AudioObjectID device, AudioDeviceIOProcID proc) {
    return stop_capture(device, proc, false);
  }

  // Ends the capture of `proc` on `device`, if one runs, and with
  // `drop_proc` forgets the proc too. The stream is closed outside the lock;
  // the block is done once it is gone.
  OSStatus stop_capture(AudioObjectID device, AudioDeviceIOProcID proc, bool drop_proc) {
    std::unique_ptr<Capture> running;
    {
      std::lock_guard held(mu_);
      auto it = aggregates_.find(device);
      if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
      if (proc == nullptr || it->second.proc.get() != proc) return kAudioHardwareIllegalOperationError;
      running = std::move(it->second.capture);
      if (drop_proc) it->second.proc.reset();
    }
    return kAudioHardwareNoError;
  }

 private:
  PulseHardware() = default;

  // Stable for the process: a sink keeps its id across reconnections.
  AudioObjectID sink_id(const std::string& name) {
    auto [it, added] = sink_ids_.emplace(name, 0);
    if (added) {
      it->second = next_id_++;
      sink_names_[it->second] = name;
    }
    return it->second;
  }

  template <class T>
  static OSStatus put(const T& value, std::uint32_t* size, void* out) {
    if (*size < sizeof(T)) return kAudioHardwareBadPropertySizeError;
    *static_cast<T*>(out) = value;
    *size = sizeof(T);
    return kAudioHardwareNoError;
  }

  static OSStatus put_string(const std::string& text, std::uint32_t* size, void* out) {
    return put(CFStringRef(std::make_shared<const std::string>(text)), size, out);
  }

  // On the notifier thread; no lock is held while a listener runs.
  void fire(AudioObjectID object, AudioObjectPropertySelector selector) {
    std::vector<Listener> due;
    {
      std::lock_guard held(mu_);
      for (const Listener& l : listeners_)
        if (l.object == object && l.selector == selector) due.push_back(l);
    }
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    for (const Listener& l : due) l.proc(object, 1, &address, l.client);
  }

  std::mutex mu_;  // guards everything below; never held while a stream opens or stops
  AudioObjectID next_id_ = 100;
  std::map<std::string, AudioObjectID> sink_ids_;
  std::map<AudioObjectID, std::string> sink_names_;
  std::map<AudioObjectID, std::string> taps_;  // tap -> its UID
  std::map<AudioObjectID, Aggregate> aggregates_;
  std::vector<Listener> listeners_;
  dispatch_queue_t notifier_ = nullptr;  // the layer's notification thread
};

template <class Serve>
OSStatus with_address(const AudioObjectPropertyAddress* address, Serve&& serve) {
  if (address == nullptr) return kAudioHardwareIllegalOperationError;
  return serve(*address);
}

}  // namespace

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address, std::uint32_t,
                                        const void*, std::uint32_t* out_size) {
  if (out_size == nullptr) return kAudioHardwareIllegalOperationError;
  return with_address(address,
                      [&](auto& a) { return PulseHardware::get().get_size(object, a, out_size); });
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t, const void*, std::uint32_t* io_size,
                                    void* out_data) {
  return with_address(address, [&](auto& a) {
    return PulseHardware::get().get(object, a, io_size, out_data);
  });
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t, const void*, std::uint32_t, const void*) {
  return with_address(address, [&](auto& a) { return PulseHardware::get().set(object, a); });
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener,
                                        void* client_data) {
  return with_address(address, [&](auto& a) {
    return PulseHardware::get().add_listener(object, a, listener, client_data);
  });
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                           const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener,
                                           void* client_data) {
  return with_address(address, [&](auto& a) {
    return PulseHardware::get().remove_listener(object, a, listener, client_data);
  });
}

OSStatus AudioHardwareCreateProcessTap(const CATapDescription& description,
                                       AudioObjectID* out_tap) {
  return PulseHardware::get().create_tap(description, out_tap);
}

OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) {
  return PulseHardware::get().destroy_tap(tap);
}

OSStatus AudioHardwareCreateAggregateDevice(const cf::Dictionary& description,
                                            AudioObjectID* out_device) {
  return PulseHardware::get().create_aggregate(description, out_device);
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) {
  return PulseHardware::get().destroy_aggregate(device);
}

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* out_proc, AudioObjectID device,
                                            dispatch_queue_t, AudioDeviceIOBlock block) {
  return PulseHardware::get().create_io_proc(out_proc, device, std::move(block));
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) {
  return PulseHardware::get().destroy_io_proc(device, proc);
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID proc) {
  return PulseHardware::get().start(device, proc);
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID proc) {
  return PulseHardware::get().stop(device, proc);
}

// Linux has no recording permission of its own: whoever may talk to the
// sound server may record its monitors.
bool CGPreflightScreenCaptureAccess() { return true; }

}  // namespace vorn::platform
