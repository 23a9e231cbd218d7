// The input side of the simulated machine: default input configuration,
// supported ranges, input streams and their delivery.
#include <cmath>
#include <cstring>

#include "audio/platform/sim/sim_hardware.h"
#include "audio/platform/sim/sim_state.h"

namespace vorn::platform {

namespace {

using Lock = std::unique_lock<std::mutex>;

// Bytes of one sample as the machine delivers it.
std::size_t sample_bytes(SampleFormat f) {
  // Formats not listed, I32 and F32 among them, count as 4 bytes; this size also sets how many
  // zero bytes make_samples gives formats it cannot encode.
  switch (f) {
    case SampleFormat::I8: case SampleFormat::U8: case SampleFormat::DsdU8: return 1;
    case SampleFormat::I16: case SampleFormat::U16: case SampleFormat::DsdU16: return 2;
    case SampleFormat::I64: case SampleFormat::U64: case SampleFormat::F64: return 8;
    default: return 4;
  }
}

// Resizes rather than appends, so `bytes` ends with exactly `samples` copies of `value` in native
// byte order.
template <class T>
void fill_as(std::vector<unsigned char>& bytes, std::size_t samples, T value) {
  bytes.resize(samples * sizeof(T));
  for (std::size_t i = 0; i < samples; ++i) std::memcpy(&bytes[i * sizeof(T)], &value, sizeof(T));
}

// `samples` values of `signal` (-1..1) in format `f`.
std::vector<unsigned char> make_samples(SampleFormat f, float signal, std::size_t samples) {
  std::vector<unsigned char> bytes;
  // Clamps first so the integer scalings below cannot overflow their types; a signal of 1.5 plays
  // as 1.0.
  const double s = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(signal)));
  switch (f) {
    case SampleFormat::I8: fill_as<std::int8_t>(bytes, samples, std::int8_t(std::lround(s * 127))); break;
    // Unsigned formats are offset to their midpoint: 0.0 gives 128, -1.0 gives 1 and 1.0 gives
    // 255.
    case SampleFormat::U8: fill_as<std::uint8_t>(bytes, samples, std::uint8_t(128 + std::lround(s * 127))); break;
    case SampleFormat::I16: fill_as<std::int16_t>(bytes, samples, std::int16_t(std::lround(s * 32767))); break;
    case SampleFormat::U16: fill_as<std::uint16_t>(bytes, samples, std::uint16_t(32768 + std::lround(s * 32767))); break;
    case SampleFormat::I32: fill_as<std::int32_t>(bytes, samples, std::int32_t(std::llround(s * 2147483647.0))); break;
    case SampleFormat::F32: fill_as<float>(bytes, samples, static_cast<float>(s)); break;
    case SampleFormat::F64: fill_as<double>(bytes, samples, s); break;
    // Every other format, 64-bit integers and DSD included, gets all-zero bytes whatever the
    // signal.
    default: bytes.assign(samples * sample_bytes(f), 0); break;  // silence only
  }
  return bytes;
}

// Runs the data callback unless the stream was closed meanwhile.
void deliver(SimInputStream& stream, const InputBuffer& buffer) {
  // Holding callback_mu across on_data lets close_stream_record wait out a delivery in flight;
  // once closed is set, no further data reaches the callback.
  std::lock_guard lock(stream.callback_mu);
  if (!stream.closed) stream.on_data(buffer);
}

// One period of a playing stream, made under the machine's lock and
// delivered without it.
struct InputJob {
  // Shared ownership keeps the stream alive while the job runs, even if close_input has erased it
  // from the machine meanwhile.
  std::shared_ptr<SimInputStream> stream;
  std::vector<unsigned char> bytes;
  std::size_t samples;

  // The buffer points into `bytes`, so it stays valid only for the duration of the callback.
  void run() { deliver(*stream, InputBuffer{stream->format, bytes.data(), samples}); }
};

InputJob input_job(const std::shared_ptr<SimInputStream>& stream, const SimDevice& dev,
                   std::chrono::milliseconds period) {
  // Frames are rounded, not truncated: 48000 Hz over 10 ms gives 480 frames, 44100 Hz gives 441,
  // and 22050 Hz gives 220.5, rounded to 221.
  const std::size_t frames = static_cast<std::size_t>(std::llround(
      static_cast<double>(stream->config.sample_rate) * static_cast<double>(period.count()) / 1000.0));
  // Samples count every channel, so 480 frames of stereo are 960 interleaved samples.
  const std::size_t samples = frames * stream->config.channels;
  return InputJob{stream, make_samples(stream->format, dev.traits.signal, samples), samples};
}

}  // namespace

void close_stream_record(SimInputStream& stream) {
  // Taking callback_mu makes this wait for a data or error callback running on another thread
  // before the stream is marked closed.
  std::lock_guard lock(stream.callback_mu);
  stream.closed = true;
}

void SimHardware::set_input_faults(AudioObjectID device, SimInputFaults faults) {
  Lock lock(s_->mu);
  if (auto it = s_->devices.find(device); it != s_->devices.end())
    it->second.faults = std::move(faults);
}

std::vector<SimStreamInfo> SimHardware::input_streams() {
  Lock lock(s_->mu);
  std::vector<SimStreamInfo> out;
  for (auto& [id, st] : s_->streams)
    out.push_back(SimStreamInfo{st->device, st->config, st->format, st->playing});
  return out;
}

void SimHardware::raise_stream_error(AudioObjectID device, const StreamError& error) {
  std::vector<std::shared_ptr<SimInputStream>> hit;
  {
    Lock lock(s_->mu);
    for (auto& [id, stream] : s_->streams)
      if (stream->device == device) hit.push_back(stream);
  }
  // Callbacks run after the machine lock is dropped, each under its stream's callback_mu so that a
  // concurrent close is respected.
  for (auto& stream : hit) {
    std::lock_guard lock(stream->callback_mu);
    if (!stream->closed) stream->on_error(error);
  }
}

void SimHardware::deliver_input(AudioObjectID device, const void* data, std::size_t samples) {
  std::vector<std::shared_ptr<SimInputStream>> hit;
  {
    Lock lock(s_->mu);
    for (auto& [id, stream] : s_->streams)
      if (stream->device == device && stream->playing) hit.push_back(stream);
  }
  // The test's buffer goes to every matching stream as is, with no check that its contents fit the
  // stream's format.
  for (auto& stream : hit) deliver(*stream, InputBuffer{stream->format, data, samples});
}

void SimHardware::render_inputs(std::chrono::milliseconds period) {
  std::vector<InputJob> jobs;
  {
    Lock lock(s_->mu);
    for (auto& [id, stream] : s_->streams) {
      auto dev = s_->devices.find(stream->device);
      // Streams whose device was removed or is stalled get no period, but they stay open and
      // playing.
      if (!stream->playing || dev == s_->devices.end() || dev->second.stalled) continue;
      jobs.push_back(input_job(stream, dev->second, period));
    }
  }
  // Jobs run outside the machine lock, so a callback may call back into the machine without
  // deadlocking.
  for (InputJob& job : jobs) job.run();
}

vorn::Result<InputConfig> SimHardware::input_default_config(AudioObjectID device) {
  Lock lock(s_->mu);
  auto it = s_->devices.find(device);
  if (it == s_->devices.end()) return vorn::err("设备不存在");
  const SimDevice& dev = it->second;
  // An injected fault takes precedence over the device's real traits, even on a device without
  // input channels.
  if (dev.faults.default_config_error) return vorn::err(*dev.faults.default_config_error);
  if (dev.traits.input_channels == 0) return vorn::err("设备没有输入流");
  const double rate = dev.traits.nominal_rate;
  // The rate is truncated, so 44100.7 reads as 44100; a rate that is zero, negative or beyond 32
  // bits reads as 0.
  return InputConfig{dev.traits.input_channels,
                     rate > 0 && rate < 4294967296.0 ? static_cast<std::uint32_t>(rate) : 0u,
                     dev.traits.input_format};
}

vorn::Result<std::vector<InputRange>> SimHardware::input_ranges(AudioObjectID device) {
  Lock lock(s_->mu);
  auto it = s_->devices.find(device);
  if (it == s_->devices.end()) return vorn::err("设备不存在");
  if (it->second.faults.supported_configs_error)
    return vorn::err(*it->second.faults.supported_configs_error);
  return it->second.traits.input_ranges;
}

vorn::Result<std::uint64_t> SimHardware::open_input(AudioObjectID device, const StreamConfig& config,
                                                    SampleFormat format, InputDataFn on_data,
                                                    InputErrorFn on_error) {
  Lock lock(s_->mu);
  auto it = s_->devices.find(device);
  if (it == s_->devices.end()) return vorn::err("设备不存在");
  if (it->second.faults.build_error) return vorn::err(*it->second.faults.build_error);
  // Checked after the build fault, so an injected build error wins over missing callbacks.
  if (!on_data || !on_error) return vorn::err("缺少回调");
  auto stream = std::make_shared<SimInputStream>();
  stream->device = device;
  stream->config = config;
  stream->format = format;
  stream->on_data = std::move(on_data);
  stream->on_error = std::move(on_error);
  // The stream is registered but not playing; play_input must be called before any period is
  // delivered.
  const std::uint64_t id = s_->next_stream++;
  s_->streams[id] = std::move(stream);
  return id;
}

vorn::Status SimHardware::play_input(std::uint64_t id) {
  Lock lock(s_->mu);
  auto it = s_->streams.find(id);
  if (it == s_->streams.end()) return vorn::err("流不存在");
  auto dev = s_->devices.find(it->second->device);
  if (dev == s_->devices.end()) return vorn::err("设备不存在");
  if (dev->second.faults.play_error) return vorn::err(*dev->second.faults.play_error);
  it->second->playing = true;
  // Called with mu still held, as ensure_clock_thread requires.
  ensure_clock_thread();
  // A stalled device skips this first period, just as the clock would.
  if (dev->second.traits.delivers_on_start && !dev->second.stalled) {
    InputJob first = input_job(it->second, dev->second, kPeriod);
    // The lock is released before the callback so that no machine lock is held while it runs.
    lock.unlock();
    first.run();  // before play returns
  }
  return vorn::Status::Ok();
}

void SimHardware::close_input(std::uint64_t id) {
  std::shared_ptr<SimInputStream> stream;
  {
    Lock lock(s_->mu);
    auto it = s_->streams.find(id);
    if (it == s_->streams.end()) return;
    // Moving the shared pointer out keeps the record alive for close_stream_record after it leaves
    // the map; an unknown or already closed id is a no-op.
    stream = std::move(it->second);
    s_->streams.erase(it);
  }
  close_stream_record(*stream);
}

}  // namespace vorn::platform
