#include "audio/capture/test_sources.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio/track/sample_convert.h"
#include "audio/log/file_io.h"

namespace vorn::audio {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr std::size_t WAV_HEADER_BYTES = 44;

}  // namespace

void SynthGenerator::operator()(std::span<std::int16_t> chunk) {
  for (std::int16_t& out : chunk) {
    phase_ += step_;
    if (phase_ >= TWO_PI) phase_ -= TWO_PI;
    std::uint32_t x = noise_state_;  // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise_state_ = x;
    const double noise = (static_cast<double>(x) / 4294967295.0 - 0.5) * 0.02;
    out = to_i16(std::sin(phase_) * amplitude_ + noise);
  }
}

SynthGenerator synth_generator(double step, double amplitude) {
  return SynthGenerator(step, amplitude);
}

void FileGenerator::operator()(std::span<std::int16_t> chunk) {
  for (std::int16_t& out : chunk) {
    out = samples_[cursor_];
    if (++cursor_ == samples_.size()) cursor_ = 0;
  }
}

FileGenerator file_generator(std::vector<std::int16_t> samples) {
  return FileGenerator(std::move(samples));
}

vorn::Result<std::vector<std::int16_t>> load_file_samples(const std::string& path) {
  auto file = open_for_read(path);
  if (!file) return std::move(file).take_error();
  auto read = read_all(file->get());
  if (!read) return std::move(read).take_error();
  std::span<const std::uint8_t> data = *read;
  // A canonical WAV header is dropped unread; the data are taken as mono
  // s16le at 48 kHz whatever it says.
  static constexpr std::uint8_t RIFF[] = {'R', 'I', 'F', 'F'};
  if (data.size() > WAV_HEADER_BYTES && std::equal(RIFF, RIFF + 4, data.begin()))
    data = data.subspan(WAV_HEADER_BYTES);
  if (data.size() < 2) return vorn::err("文件无有效 i16 PCM 样本");
  std::vector<std::int16_t> samples(data.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return samples;
}

void run_paced_feeder(PacedFeeder feeder) {
  std::array<std::int16_t, FEEDER_CHUNK> chunk{};
  const std::chrono::nanoseconds start = feeder.clock.now();
  std::uint64_t sent = 0;
  while (feeder.running->load(std::memory_order_relaxed)) {
    feeder.generator(chunk);
    for (std::int16_t s : chunk) push_or_count(feeder.producer, *feeder.overflow, s);
    sent += FEEDER_CHUNK;
    // Absolute schedule: chunk k is due k * 10 ms after the start.
    const auto due = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<unsigned __int128>(sent) * 1000000000u / SAMPLE_RATE));
    const auto elapsed = feeder.clock.now() - start;
    if (elapsed < due) feeder.clock.sleep_for(due - elapsed);
  }
}

vorn::Result<WatchedThread> spawn_paced_feeder(SharedFlag running, TrackFeed feed,
                                               Generator generator) {
  PacedFeeder feeder{std::move(running), std::move(feed.producer), std::move(feed.overflow),
                     std::move(generator)};
  return WatchedThread::spawn(
      [feeder = std::move(feeder)]() mutable { run_paced_feeder(std::move(feeder)); });
}

}  // namespace vorn::audio
