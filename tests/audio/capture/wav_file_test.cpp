#include "audio/capture/wav_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "audio/track/resampler.h"
#include "tests/support/temp_dir.h"
#include "tests/audio/support/wav_bytes.h"

namespace vorn::audio {
namespace {

namespace fs = std::filesystem;
using vorn::test::le_bytes;
using vorn::test::TempDir;
using vorn::test::wav_bytes;
using vorn::test::WavFormat;
using vorn::test::write_bytes;
using Samples = std::vector<std::int16_t>;

std::vector<unsigned char> float_bytes(const std::vector<double>& values, bool doubles) {
  std::vector<unsigned char> out;
  for (double v : values) {
    unsigned char b[8];
    if (doubles) {
      std::memcpy(b, &v, 8);
      out.insert(out.end(), b, b + 8);
    } else {
      const float f = static_cast<float>(v);
      std::memcpy(b, &f, 4);
      out.insert(out.end(), b, b + 4);
    }
  }
  return out;
}

Samples as_vector(const DecodedAudio& audio) {
  Samples out(audio.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = audio[i];
  return out;
}

Samples load(const fs::path& path) {
  auto samples = load_wav_file(path.string());
  EXPECT_TRUE(samples.ok()) << path << ": " << (samples ? "" : samples.error());
  return samples ? as_vector(**samples) : Samples{};
}

// The tracks' form already: the samples come out exactly as stored, as
// when the 44 header bytes were simply skipped.
TEST(WavFile, Mono16BitAt48kHzIsTakenSampleForSample) {
  TempDir tmp;
  const std::vector<std::int64_t> values = {1, -2, 300, -32768, 32767, 7, 0};
  write_bytes(tmp.path() / "a.wav", wav_bytes(WavFormat::Pcm, 16, 1, 48000, le_bytes(values, 2)));
  EXPECT_EQ(load(tmp.path() / "a.wav"), (Samples{1, -2, 300, -32768, 32767, 7, 0}));
}

struct FormatCase {
  const char* name;
  WavFormat format;
  std::uint16_t bits;
  std::vector<unsigned char> data;
  Samples want;
};

// Every width through the service's own conversion table.
TEST(WavFile, EverySampleWidthConvertsLikeADeviceSample) {
  const std::vector<FormatCase> cases = {
      {"u8", WavFormat::Pcm, 8, {0, 128, 255, 129}, {-32768, 0, 32512, 256}},
      {"s24", WavFormat::Pcm, 24, le_bytes({0x7FFFFF, -0x800000, 0x100, -1}, 3), {32767, -32768, 1, -1}},
      {"s32", WavFormat::Pcm, 32, le_bytes({-1, 65535, 65536, 0x7FFFFFFF}, 4), {-1, 0, 1, 32767}},
      {"f32", WavFormat::Float, 32, float_bytes({1.0, -1.0, 2.0, -3.0, 0.5}, false),
       {32767, -32767, 32767, -32767, 16383}},
      {"f64", WavFormat::Float, 64, float_bytes({0.25, -0.5}, true), {8191, -16383}},
  };
  TempDir tmp;
  for (const FormatCase& c : cases) {
    const fs::path path = tmp.path() / (std::string(c.name) + ".wav");
    write_bytes(path, wav_bytes(c.format, c.bits, 1, 48000, c.data));
    EXPECT_EQ(load(path), c.want) << c.name;
  }
}

// The mean of the 32-bit samples, then its upper 16 bits (floor).
TEST(WavFile, ChannelsAreAveraged) {
  TempDir tmp;
  write_bytes(tmp.path() / "st.wav",
              wav_bytes(WavFormat::Pcm, 16, 2, 48000, le_bytes({100, 300, -5, -6, 32767, 32767}, 2)));
  EXPECT_EQ(load(tmp.path() / "st.wav"), (Samples{200, -6, 32767}));
}

// 44.1 kHz stereo 440 Hz: resampled to 48 kHz, the tone keeps its pitch.
TEST(WavFile, OtherRatesAreResampledTo48kHz) {
  TempDir tmp;
  constexpr int kFrames = 44100;
  std::vector<std::int64_t> interleaved;
  for (int i = 0; i < kFrames; ++i) {
    const auto v = std::lround(12000.0 * std::sin(2 * M_PI * 440.0 * i / 44100.0));
    interleaved.push_back(v);
    interleaved.push_back(v);
  }
  write_bytes(tmp.path() / "t.wav", wav_bytes(WavFormat::Pcm, 16, 2, 44100, le_bytes(interleaved, 2)));
  const Samples out = load(tmp.path() / "t.wav");
  EXPECT_EQ(out.size(), 48000u);
  int rising = 0;
  for (std::size_t i = 1; i < out.size(); ++i) rising += out[i - 1] < 0 && out[i] >= 0;
  EXPECT_NEAR(rising, 440, 1);
}

// An hour at 1 Hz is 3600 frames, one block of the file, that resample to
// 172.8 million samples. A load told to stop ends at the next question, not
// at the end of the block; and it is asked all along the conversion.
TEST(WavFile, ALoadEndsWhenToldEvenInsideOneBlock) {
  TempDir tmp;
  const fs::path hour = tmp.path() / "hour-at-1hz.wav";
  write_bytes(hour, wav_bytes(WavFormat::Pcm, 16, 1, 1,
                              le_bytes(std::vector<std::int64_t>(3600, 1000), 2)));
  for (const int go_on_for : {0, 1, 5}) {
    int asked = 0;
    auto loaded = load_wav_file(hour.string(), [&] { return asked++ < go_on_for; });
    ASSERT_FALSE(loaded.ok()) << go_on_for;
    EXPECT_EQ(loaded.error(), LOAD_CANCELLED) << go_on_for;
    EXPECT_EQ(asked, go_on_for + 1);
  }

  // Told to go on, it asks at least once per 64k samples and loads it all.
  const fs::path second = tmp.path() / "two-seconds-at-1hz.wav";
  write_bytes(second, wav_bytes(WavFormat::Pcm, 16, 1, 1, le_bytes({1000, 1000}, 2)));
  int asked = 0;
  auto loaded = load_wav_file(second.string(), [&] { return ++asked > 0; });
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ((*loaded)->size(), 96000u);
  EXPECT_GE(asked, 2);
}

// Converted in pieces, a file comes out exactly as one run of the
// resampler over all its frames gives it.
TEST(WavFile, PiecesOfTheConversionJoinWithoutASeam) {
  const std::vector<std::int64_t> steps = {0, 4800, -4800, 32767, -32768, 7};
  // 10000 frames at 2000 Hz: pieces of 2730 frames cut across the file's
  // blocks of 4096.
  std::vector<std::int64_t> ramp(10000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int64_t>(i % 4000) - 2000;
  const std::vector<std::pair<std::uint32_t, std::vector<std::int64_t>>> cases = {
      {1, steps}, {3, steps}, {2000, ramp}};
  TempDir tmp;
  for (const auto& [rate, values] : cases) {
    const fs::path path = tmp.path() / ("r" + std::to_string(rate) + ".wav");
    write_bytes(path, wav_bytes(WavFormat::Pcm, 16, 1, rate, le_bytes(values, 2)));
    Resampler whole;
    whole.set_ratio(static_cast<double>(rate) / SAMPLE_RATE);
    Samples want;
    whole.run(values.size(), [&](std::size_t i) { return static_cast<std::int16_t>(values[i]); },
              [&](std::int16_t s) { want.push_back(s); });
    EXPECT_EQ(load(path), want) << rate;
  }
}

// Stored in pieces, the audio reads back as one run of samples across the
// seams between them.
TEST(DecodedAudio, ReadsBackAcrossItsPieces) {
  DecodedAudio audio;
  const std::size_t n = 2 * DecodedAudio::CHUNK + 3;
  for (std::size_t i = 0; i < n; ++i) audio.push_back(static_cast<std::int16_t>(i * 7));
  ASSERT_EQ(audio.size(), n);
  for (std::size_t i : {std::size_t{0}, DecodedAudio::CHUNK - 1, DecodedAudio::CHUNK,
                        2 * DecodedAudio::CHUNK, n - 1})
    EXPECT_EQ(audio[i], static_cast<std::int16_t>(i * 7)) << i;
  EXPECT_TRUE(DecodedAudio().empty());
}

TEST(WavFile, RefusedFilesSayWhy) {
  TempDir tmp;
  const fs::path fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_bytes(tmp.path() / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  write_bytes(tmp.path() / "empty.wav", wav_bytes(WavFormat::Pcm, 16, 1, 48000, {}));
  // 3601 frames at 1 Hz decode to just over an hour at 48 kHz.
  write_bytes(tmp.path() / "long.wav",
              wav_bytes(WavFormat::Pcm, 8, 1, 1, std::vector<unsigned char>(3601, 128)));
  const std::string in_tmp = tmp.path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {in_tmp + "/missing.wav", "No such file or directory"},
      {"", "No such file or directory"},
      {in_tmp, "Is a directory"},
      {fifo.string(), "不是普通文件"},
      {"/dev/zero", "不是普通文件"},
      {in_tmp + "/notes.txt" + std::string(1, '\0') + ".wav", "路径含有 NUL 字节"},
      {in_tmp + "/empty.wav", "文件无有效 i16 PCM 样本"},
      {in_tmp + "/long.wav", "音频超过 1 小时（1 Hz 下 3601 帧）"},
  };
  for (const auto& [path, why] : cases) {
    const auto began = std::chrono::steady_clock::now();
    auto samples = load_wav_file(path);
    ASSERT_FALSE(samples.ok()) << path;
    EXPECT_EQ(samples.error(), why) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << path;
  }
  auto text = load_wav_file((tmp.path() / "notes.txt").string());
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().starts_with("不是可读的 WAV 文件：")) << text.error();
}

}  // namespace
}  // namespace vorn::audio
