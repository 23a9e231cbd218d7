// Loading the WAV file of the "file:" test source: any PCM (8, 16, 24 or
// 32 bit) or float (32 or 64 bit) WAV, any channel count and rate, decoded
// with libsndfile and brought to the tracks' form, mono signed 16-bit at
// 48 kHz, by the service's own sample conversion (channels averaged) and
// resampler. A 48 kHz mono 16-bit file gives its samples unchanged.
//
// The path is taken exactly: one holding a NUL byte is refused. Only a
// regular file is read, opened without blocking, so a FIFO or a device is
// refused at once instead of hanging or growing without end; and a file
// whose decoded audio would last more than an hour is refused before it is
// decoded.
//
// Pure function over the file system: safe on any thread; it blocks for
// as long as the decoding takes, so callers keep it off the control thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "audio/capture/decoded_audio.h"
#include "audio/track/track_ring.h"
#include "common/result.h"

namespace vorn::audio {

// One decoded file, shared read-only by the feeders of both tracks.
using SharedSamples = std::shared_ptr<const DecodedAudio>;

// One hour at 48 kHz: 345.6 MB of decoded audio.
inline constexpr std::uint64_t FILE_SOURCE_MAX_SAMPLES = 3600ull * SAMPLE_RATE;

// Whether a load goes on; the "file:" source asks the session's running
// flag, so a stop ends a long conversion.
using KeepLoading = std::function<bool()>;

// The error of a load given up because it was told to stop.
inline constexpr std::string_view LOAD_CANCELLED = "cancelled";

// The file's audio (at least one sample), or the error text that the
// "file_source" message carries: the system's description of an open
// failure, "文件无有效 i16 PCM 样本" for a file without audio, or a text
// saying why the file is refused. `keep_loading` (when given) is asked
// after every piece of the conversion, at most about 64k output samples
// each, even inside one block of the file; on false the load ends with
// LOAD_CANCELLED and frees what it had decoded.
Result<SharedSamples> load_wav_file(std::string_view path, const KeepLoading& keep_loading = {});

}  // namespace vorn::audio
