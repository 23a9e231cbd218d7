// libFuzzer target: arbitrary bytes as the WAV file of the "file:" test
// source. The answer is samples or an error text, never a crash or a
// runaway.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/capture/wav_file.h"
#include "tests/fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = vorn::fuzz::scratch_file("wav");
  vorn::fuzz::save(path, data, size);
  auto samples = vorn::audio::load_wav_file(path);
  if (samples.ok() ? (*samples)->empty() || (*samples)->size() > vorn::audio::FILE_SOURCE_MAX_SAMPLES
                   : samples.error().empty())
    std::abort();
  return 0;
}
