#include "audio/capture/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sndfile.h>
#include <string>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/track/resampler.h"
#include "audio/track/sample_convert.h"
#include "common/errno_text.h"
#include "common/read_file.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace vorn::audio {

namespace {

constexpr sf_count_t BLOCK_FRAMES = 4096;

// Closes the libsndfile handle; the descriptor stays with its UniqueFd.
struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

bool is_pcm_or_float_wav(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) return false;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return true;
    default:
      return false;
  }
}

enum class Stored { Int, Float, Double };

Stored stored_as(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT: return Stored::Float;
    case SF_FORMAT_DOUBLE: return Stored::Double;
    default: return Stored::Int;
  }
}

// Output samples of `frames` input frames at `rate`: the positions
// k * rate / 48000 below `frames`.
std::uint64_t output_count(std::uint64_t frames, std::uint64_t rate) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(frames) * SAMPLE_RATE;
  return static_cast<std::uint64_t>((scaled + rate - 1) / rate);
}

// Input frames converted between two questions whether to go on: those that
// give about 64k output samples, at least one. A frame at 1 Hz alone gives
// 48000, so a whole block of such a file would run for seconds after a stop.
constexpr std::uint64_t SAMPLES_PER_LOOK = 65536;

std::size_t frames_per_look(std::uint64_t rate) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, SAMPLES_PER_LOOK * rate / SAMPLE_RATE));
}

// Mean of frame i's channels, summed in `Sum` (floats like the tap's frame
// mean, integers without overflow).
template <class T, class Sum>
auto mean(const std::vector<T>& block, std::size_t channels, std::size_t i, Sum sum) {
  for (std::size_t ch = 0; ch < channels; ++ch) sum += block[i * channels + ch];
  if constexpr (std::is_integral_v<Sum>) {
    return static_cast<std::int32_t>(sum / static_cast<Sum>(channels));
  } else {
    return static_cast<T>(sum / static_cast<Sum>(channels));
  }
}

// Integer PCM is read as left-justified 32-bit, so every width goes
// through the one 32-bit conversion (its upper 16 bits); floats are read
// as they are stored. Channels are averaged in the sample's own type.
class MonoReader {
 public:
  MonoReader(SNDFILE* file, int channels, Stored stored)
      : file_(file), channels_(static_cast<std::size_t>(channels)), stored_(stored) {
    const std::size_t n = static_cast<std::size_t>(BLOCK_FRAMES) * channels_;
    switch (stored_) {
      case Stored::Int: ints_.resize(n); break;
      case Stored::Float: floats_.resize(n); break;
      case Stored::Double: doubles_.resize(n); break;
    }
    mono_.resize(BLOCK_FRAMES);
  }

  // Converts the next block; returns its frame count (0 at the end).
  std::size_t next() {
    sf_count_t got = 0;
    switch (stored_) {
      case Stored::Int: got = sf_readf_int(file_, ints_.data(), BLOCK_FRAMES); break;
      case Stored::Float: got = sf_readf_float(file_, floats_.data(), BLOCK_FRAMES); break;
      case Stored::Double: got = sf_readf_double(file_, doubles_.data(), BLOCK_FRAMES); break;
    }
    const auto frames = static_cast<std::size_t>(got > 0 ? got : 0);
    for (std::size_t i = 0; i < frames; ++i) {
      switch (stored_) {
        case Stored::Int: mono_[i] = to_i16(mean(ints_, channels_, i, std::int64_t{0})); break;
        case Stored::Float: mono_[i] = to_i16(mean(floats_, channels_, i, 0.0f)); break;
        case Stored::Double: mono_[i] = to_i16(mean(doubles_, channels_, i, 0.0)); break;
      }
    }
    return frames;
  }

  std::int16_t at(std::size_t i) const { return mono_[i]; }

 private:
  SNDFILE* file_;
  std::size_t channels_;
  Stored stored_;
  std::vector<int> ints_;
  std::vector<float> floats_;
  std::vector<double> doubles_;
  std::vector<std::int16_t> mono_;
};

Result<UniqueFd> open_regular_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return err("路径含有 NUL 字节");
  auto opened = open_for_reading(std::string(path));
  if (!opened) return std::move(opened).take_error();
  if (S_ISDIR(opened->status.st_mode)) return err(describe_errno(EISDIR));
  if (!S_ISREG(opened->status.st_mode)) return err("不是普通文件");
  return std::move(opened->fd);
}

}  // namespace

Result<SharedSamples> load_wav_file(std::string_view path, const KeepLoading& keep_loading) {
  auto fd = open_regular_file(path);
  if (!fd) return std::move(fd).take_error();

  SF_INFO info{};
  Sndfile file(sf_open_fd(fd->get(), SFM_READ, &info, SF_FALSE));
  if (!file) return err(vorn::fill("不是可读的 WAV 文件：{}", sf_strerror(nullptr)));
  if (!is_pcm_or_float_wav(info.format) || info.channels < 1 || info.samplerate < 1)
    return err("不是 PCM 或浮点 WAV 文件");

  const auto frames = static_cast<std::uint64_t>(info.frames > 0 ? info.frames : 0);
  const auto rate = static_cast<std::uint64_t>(info.samplerate);
  const std::uint64_t expected = output_count(frames, rate);
  if (expected > FILE_SOURCE_MAX_SAMPLES)
    return err(vorn::fill("音频超过 1 小时（{} Hz 下 {} 帧）", rate, frames));

  Resampler resampler;
  resampler.set_ratio(static_cast<double>(rate) / SAMPLE_RATE);
  // Filled as the conversion goes: a load that is stopped early has made
  // and frees only what it converted.
  DecodedAudio samples;
  bool too_long = false;
  const auto keep = [&](std::int16_t s) {
    if (samples.size() < FILE_SOURCE_MAX_SAMPLES) {
      samples.push_back(s);
    } else {
      too_long = true;
    }
  };
  const std::size_t piece = frames_per_look(rate);
  MonoReader reader(file.get(), info.channels, stored_as(info.format));
  while (const std::size_t n = reader.next()) {
    // The resampler gives the same output however its input is cut, so a
    // block is converted in pieces, asking after each whether to go on.
    for (std::size_t at = 0; at < n; at += piece) {
      const std::size_t len = std::min(piece, n - at);
      resampler.run(len, [&](std::size_t i) { return reader.at(at + i); }, keep);
      if (too_long) return err(vorn::fill("音频超过 1 小时（{} Hz 下 {} 帧）", rate, frames));
      // A stop does not wait for a long file to finish converting.
      if (keep_loading && !keep_loading()) return err(std::string(LOAD_CANCELLED));
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR)
    return err(vorn::fill("不是可读的 WAV 文件：{}", sf_strerror(file.get())));
  if (samples.empty()) return err("文件无有效 i16 PCM 样本");
  return std::make_shared<const DecodedAudio>(std::move(samples));
}

}  // namespace vorn::audio
