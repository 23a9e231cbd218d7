// The input layer over the machine's sound server: the default input device
// is the server's default source, recorded as 48 kHz mono signed 16-bit
// (the server converts), so the microphone never needs resampling.
//
// A monitor source is never a microphone. When the default source is one
// (the server falls back to a monitor after the microphone went away),
// there is no default input device; a stream whose source is removed ends
// with an error, and one the server moves anyway reports an error rather
// than record whatever it was moved to.
#include <map>
#include <mutex>

#include "audio/base/track_format.h"
#include "audio/platform/input_stream.h"
#include "audio/platform/pulse/pulse_record.h"
#include "audio/platform/pulse/pulse_server.h"

namespace vorn::platform {

namespace {

// What every record stream delivers (pulse_record.h).
constexpr std::uint32_t kRate = vorn::audio::SAMPLE_RATE;

class PulseInputStream final : public InputStream {
 public:
  explicit PulseInputStream(std::unique_ptr<PulseRecordStream> stream)
      : stream_(std::move(stream)) {}
  vorn::Status play() override { return stream_->uncork(); }

 private:
  std::unique_ptr<PulseRecordStream> stream_;
};

class PulseInputHost final : public InputHost {
 public:
  std::optional<InputDevice> default_input_device() override {
    const auto defaults = PulseServer::instance().defaults();
    if (!defaults || defaults->source.empty()) return std::nullopt;
    auto info = PulseServer::instance().source_info(defaults->source);
    if (!info || info->is_monitor) return std::nullopt;
    std::lock_guard held(mu_);
    sources_[info->index] = *info;
    return InputDevice{info->index};
  }

  vorn::Result<std::string> device_name(InputDevice device) override {
    std::lock_guard held(mu_);
    auto it = sources_.find(device.id);
    if (it == sources_.end()) return vorn::err("设备名称不可读");
    return it->second.description;
  }

  vorn::Result<InputConfig> default_input_config(InputDevice) override {
    return InputConfig{1, kRate, SampleFormat::I16};
  }

  vorn::Result<std::vector<InputRange>> supported_input_configs(InputDevice) override {
    return std::vector<InputRange>{InputRange{1, kRate, kRate, SampleFormat::I16}};
  }

  vorn::Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice device,
                                                                const StreamConfig& config,
                                                                SampleFormat format,
                                                                InputDataFn on_data,
                                                                InputErrorFn on_error) override {
    if (format != SampleFormat::I16 || config.channels != 1 || config.sample_rate != kRate)
      return vorn::err("声音服务器只按 48000Hz 单声道 I16 录音");
    std::string source;
    {
      std::lock_guard held(mu_);
      auto it = sources_.find(device.id);
      if (it == sources_.end()) return vorn::err("找不到输入设备");
      source = it->second.name;
    }
    RecordCallbacks callbacks;
    callbacks.on_samples = [on_data](const std::int16_t* samples, std::size_t count) {
      on_data(InputBuffer{SampleFormat::I16, samples, count});
    };
    callbacks.on_moved = [on_error](const char*) {
      on_error(StreamError{StreamErrorKind::DeviceNotAvailable, "声音服务器把录音流移到了别的输入源"});
      return false;  // whatever it is now, it is not the microphone that was opened
    };
    callbacks.on_failed = [on_error](const std::string& text) {
      on_error(StreamError{StreamErrorKind::DeviceNotAvailable, text});
    };
    auto stream = PulseRecordStream::open(PulseServer::instance(), source, "vorn microphone",
                                          true, std::move(callbacks));
    if (!stream) return std::move(stream).take_error();
    return std::unique_ptr<InputStream>(
        std::make_unique<PulseInputStream>(std::move(stream).value()));
  }

 private:
  std::mutex mu_;
  std::map<std::uint32_t, PulseSourceInfo> sources_;  // by server index, as last seen
};

}  // namespace

InputHost& default_input_host() {
  static PulseInputHost* host = new PulseInputHost();  // streams may outlive static teardown
  return *host;
}

}  // namespace vorn::platform
