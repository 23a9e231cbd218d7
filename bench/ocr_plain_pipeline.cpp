// The plain pipeline the memory benchmark holds vorn-ocr-core against, as a
// process of its own so that its peak resident memory is its own.
//
// Same networks, same decoding, detection post-processing, crops, width
// buckets, recognition inputs and CTC decoding as the engine, but ONNX
// Runtime used directly and simply: one session per network made from the
// file with the runtime's defaults (dynamic input shape, full optimisation,
// its own arena) and one intra-op thread per core, the detector once, then each
// line one after another on all cores. No plan cache, no shared arena, no
// parallel stage. The Korean pass is not run.
//
// Usage: ocr_plain_pipeline MODELS_DIR
// Prints {"event":"ready"} once both sessions exist, then reads one image
// path per line from standard input and answers each with one line:
// {"event":"result","blocks":[{"text":...,"confidence":...},...],
//  "buckets":[[320,n],...]} (blocks as the service gives them: reading order,
// lines with text only), or {"event":"error","message":...}.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "common/json_writer.h"
#include "ocr/engine/buckets.h"
#include "ocr/engine/config.h"
#include "ocr/engine/ctc.h"
#include "ocr/engine/det.h"
#include "ocr/engine/det_input.h"
#include "ocr/engine/dict.h"
#include "ocr/engine/line_crop.h"
#include "ocr/engine/rec_input.h"
#include "ocr/engine/vocab.h"
#include "ocr/runtime/runtime_env.h"

namespace {

using namespace vorn::ocr;

struct Net {
  Ort::Session session{nullptr};
  std::string input, output;  // input 0 and output 0
};

Net open_net(Ort::Env& env, const std::string& path) {
  Net net;
  // All cores by count: the runtime's default counts physical cores, which
  // some virtual machines report as one.
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(static_cast<int>(std::thread::hardware_concurrency()));
  net.session = Ort::Session(env, path.c_str(), options);
  Ort::AllocatorWithDefaultOptions allocator;
  net.input = net.session.GetInputNameAllocated(0, allocator).get();
  net.output = net.session.GetOutputNameAllocated(0, allocator).get();
  return net;
}

// Output 0 of one run on a [1, 3, h, w] tensor.
Ort::Value run(Net& net, std::vector<float>& data, std::int64_t h, std::int64_t w) {
  const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::int64_t shape[4] = {1, 3, h, w};
  Ort::Value input = Ort::Value::CreateTensor<float>(cpu, data.data(), data.size(), shape, 4);
  const char* in = net.input.c_str();
  const char* out = net.output.c_str();
  return std::move(net.session.Run(Ort::RunOptions{nullptr}, &in, &input, 1, &out, 1)[0]);
}

struct Pipeline {
  Net det, rec;
  std::vector<std::string> dictionary;
  EngineConfig config;

  std::string recognize(const std::string& path) {
    auto decoded = load_rgb_image(path);
    if (!decoded) return error_line(decoded.error());
    const RgbImage& image = *decoded;
    const DetSize size = det_input_size(image.width, image.height, config.max_side);
    std::vector<float> det_input = det_input_tensor(image, size.width, size.height);
    std::vector<DetBox> boxes;
    {
      Ort::Value map = run(det, det_input, size.height, size.width);
      const float* p = map.GetTensorData<float>();
      boxes = boxes_from_map(std::span<const float>(p, std::size_t{size.height} * size.width), size.height,
                             size.width, config);
    }
    det_input = {};
    const float sx = static_cast<float>(image.width) / static_cast<float>(size.width);
    const float sy = static_cast<float>(image.height) / static_cast<float>(size.height);
    std::string out;
    vorn::json::Writer json(out);
    json.begin_object().key("event").string("result").key("blocks").begin_array();
    std::map<std::uint32_t, std::uint64_t> buckets;
    for (const DetBox& box : boxes) {
      const LineCrop crop = crop_line(box, sx, sy, image);
      const std::uint32_t bucket = width_bucket(crop);
      ++buckets[bucket];
      std::vector<float> input = rec_input_tensor(crop, bucket);
      Ort::Value scores = run(rec, input, REC_HEIGHT, bucket);
      const std::vector<std::int64_t> shape = scores.GetTensorTypeAndShapeInfo().GetShape();
      if (shape.size() != 3) return error_line("unexpected recogniser output");
      const auto steps = static_cast<std::uint64_t>(shape[1]), classes = static_cast<std::uint64_t>(shape[2]);
      const bool has_space = classes == dictionary.size() + 2;
      const Vocab& vocab = has_space ? with_space() : without_space();
      if (classes != vocab.classes()) return error_line("recogniser classes do not match the dictionary");
      const float* p = scores.GetTensorData<float>();
      LineText line = ctc_greedy_decode(std::span<const float>(p, steps * classes), steps, classes, vocab.entries);
      if (line.text.empty()) continue;
      json.begin_object().key("text").string(line.text).key("confidence").f32(line.confidence).end_object();
    }
    json.end_array().key("buckets").begin_array();
    for (const auto& [bucket, n] : buckets) json.begin_array().u64(bucket).u64(n).end_array();
    json.end_array().end_object();
    return out;
  }

  const Vocab& with_space() {
    if (!space_) space_ = make_vocab(dictionary, true);
    return *space_;
  }
  const Vocab& without_space() {
    if (!plain_) plain_ = make_vocab(dictionary, false);
    return *plain_;
  }

  static std::string error_line(const std::string& message) {
    std::string out;
    vorn::json::Writer(out).begin_object().key("event").string("error").key("message").string(message).end_object();
    return out;
  }

  std::optional<Vocab> space_, plain_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ocr_plain_pipeline MODELS_DIR\n");
    return 2;
  }
  const std::string models = argv[1];
  Ort::Env env = make_private_env("plain");
  Pipeline pipeline;
  auto dictionary = load_dictionary(models + "/rec.dict.txt");
  if (!dictionary) {
    std::printf("%s\n", Pipeline::error_line(dictionary.error()).c_str());
    return 3;
  }
  pipeline.dictionary = std::move(*dictionary);
  try {
    pipeline.det = open_net(env, models + "/det.onnx");
    pipeline.rec = open_net(env, models + "/rec.onnx");
  } catch (const Ort::Exception& e) {
    std::printf("%s\n", Pipeline::error_line(e.what()).c_str());
    return 3;
  }
  std::printf("{\"event\":\"ready\"}\n");
  std::fflush(stdout);
  for (std::string path; std::getline(std::cin, path);) {
    if (path.empty()) continue;
    std::string answer;
    try {
      answer = pipeline.recognize(path);
    } catch (const Ort::Exception& e) {
      answer = Pipeline::error_line(e.what());
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  return 0;
}
