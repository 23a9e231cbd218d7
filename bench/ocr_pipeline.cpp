// Warm Engine::recognize on a screenshot-like page against the same detector
// and recogniser tensors run directly on ONNX Runtime, in one process.
//
// Usage: ocr_pipeline [RUNS [IMAGE [MODELS_DIR]]]
// Prints the median of RUNS warm pipeline calls and of each raw baseline
// (runs interleaved), and the ratio pipeline / fastest baseline. Raw: the
// detector once on a session with the runtime's defaults, then every line's
// tensor on single-threaded recogniser sessions, all lines at once on the
// oneTBB pool.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <onnxruntime_cxx_api.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include "ocr/engine/buckets.h"
#include "ocr/engine/det.h"
#include "ocr/engine/det_input.h"
#include "ocr/engine/engine.h"
#include "ocr/engine/model_dir.h"
#include "ocr/engine/rec_input.h"
#include "ocr/runtime/model.h"
#include "ocr/runtime/runtime_env.h"

namespace {

using namespace vorn::ocr;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class Fn>
double time_ms(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stdout, "ocr_pipeline: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T need(vorn::Result<T> r) {
  if (!r) fail(r.error());
  return std::move(r).value();
}

// The engine as the service assembles it.
Engine bench_engine(const std::string& models) {
  Model det = need(Model::load(models + "/det.onnx", "det", RunMode::Solo));
  Recognizer rec = need(load_recognizer(models, "rec"));
  return Engine{std::move(det), std::move(rec), std::nullopt, EngineConfig{}};
}

// The tensors the pipeline feeds the two networks for this page.
struct Tensors {
  std::uint32_t H = 0, W = 0;
  std::vector<float> det;
  std::vector<std::uint32_t> buckets;  // per line
  std::vector<std::vector<float>> lines;
};

Tensors pipeline_tensors(Engine& engine, const std::string& image_path) {
  Tensors t;
  const RgbImage image = need(load_rgb_image(image_path));
  const DetSize size = det_input_size(image.width, image.height, engine.config.max_side);
  t.H = size.height;
  t.W = size.width;
  t.det = det_input_tensor(image, t.W, t.H);
  const std::vector<float> map = need(run_detector(engine.det, t.det, t.H, t.W));
  const std::vector<DetBox> boxes = boxes_from_map(map, t.H, t.W, engine.config);
  const float sx = static_cast<float>(image.width) / static_cast<float>(t.W);
  const float sy = static_cast<float>(image.height) / static_cast<float>(t.H);
  for (const LineCrop& crop : extract_line_crops(boxes, sx, sy, image)) {
    t.buckets.push_back(width_bucket(crop));
    t.lines.push_back(rec_input_tensor(crop, t.buckets.back()));
  }
  return t;
}

std::string input_name(const Ort::Session& s) {
  return s.GetInputNameAllocated(0, Ort::AllocatorWithDefaultOptions()).get();
}

std::string output_name(const Ort::Session& s) {
  return s.GetOutputNameAllocated(0, Ort::AllocatorWithDefaultOptions()).get();
}

void run_once(Ort::Session& s, const std::vector<float>& data, std::int64_t h, std::int64_t w) {
  static const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::int64_t shape[4] = {1, 3, h, w};
  Ort::Value input = Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(data.data()), data.size(), shape, 4);
  const std::string in = input_name(s), out = output_name(s);
  const char* ins[] = {in.c_str()};
  const char* outs[] = {out.c_str()};
  s.Run(Ort::RunOptions{nullptr}, ins, &input, 1, outs, 1);
}

// threads 0: the runtime's default pool.
Ort::SessionOptions options(int threads) {
  Ort::SessionOptions o;
  o.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
  if (threads > 0) o.SetIntraOpNumThreads(threads);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string image = argc > 2 ? argv[2] : VORN_BENCH_IMAGE;
  const std::string models = argc > 3 ? argv[3] : VORN_MODELS_DIR;
  configure_process_heap();
  const int cores = tbb::info::default_concurrency();

  Engine engine = bench_engine(models);
  const Tensors t = pipeline_tensors(engine, image);
  std::map<std::uint32_t, int> per_bucket;
  for (std::uint32_t b : t.buckets) ++per_bucket[b];

  // Raw runs of the same tensors on sessions made directly from the files.
  Ort::Env env = make_private_env("bench");
  Ort::Session det(env, (models + "/det.onnx").c_str(), options(0));  // runtime defaults
  Ort::Session rec_one(env, (models + "/rec.onnx").c_str(), options(1));
  // Recogniser sessions whose input shape is fixed to one bucket.
  auto fixed_session = [&](std::uint32_t bucket) {
    Ort::SessionOptions o = options(1);
    o.AddFreeDimensionOverrideByName("p2o.DynamicDimension.0", 1);
    o.AddFreeDimensionOverrideByName("p2o.DynamicDimension.1", bucket);
    return Ort::Session(env, (models + "/rec.onnx").c_str(), o);
  };
  std::map<std::uint32_t, Ort::Session> rec_fixed;
  for (const auto& [bucket, count] : per_bucket) rec_fixed.emplace(bucket, fixed_session(bucket));
  const std::size_t n = t.lines.size();
  auto det_run = [&] { run_once(det, t.det, t.H, t.W); };
  auto parallel_dynamic = [&] {
    det_run();
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { run_once(rec_one, t.lines[i], 48, t.buckets[i]); });
  };
  auto parallel_fixed = [&] {
    det_run();
    tbb::parallel_for(std::size_t{0}, n,
                      [&](std::size_t i) { run_once(rec_fixed.at(t.buckets[i]), t.lines[i], 48, t.buckets[i]); });
  };
  // The same runs in the pipeline's shape: one parallel stage per bucket,
  // each stage ending before the next begins.
  auto stage = [&](Ort::Session& s, std::uint32_t bucket) {
    std::vector<std::size_t> batch;
    for (std::size_t i = 0; i < n; ++i) {
      if (t.buckets[i] == bucket) batch.push_back(i);
    }
    tbb::parallel_for(std::size_t{0}, batch.size(), [&](std::size_t k) { run_once(s, t.lines[batch[k]], 48, bucket); });
  };
  auto staged_fixed = [&] {
    det_run();
    for (const auto& [bucket, count] : per_bucket) stage(rec_fixed.at(bucket), bucket);
  };
  // The order of work of a pipeline that runs one stage per bucket, each on
  // a session optimised for its size just before it (a page with more
  // buckets than cache places). Times with and without making the sessions.
  auto staged_fresh = [&] {
    double runs_ms = time_ms(det_run), all_ms = runs_ms;
    for (const auto& [bucket, count] : per_bucket) {
      std::optional<Ort::Session> fresh;
      all_ms += time_ms([&] { fresh.emplace(fixed_session(bucket)); });
      const double stage_ms = time_ms([&] { stage(*fresh, bucket); });
      runs_ms += stage_ms;
      all_ms += stage_ms;
    }
    return std::pair{runs_ms, all_ms};
  };
  Recognition result;
  auto pipeline = [&] { result = need(engine.recognize(image)); };

  // Everything warm, then the variants interleaved so that a change in the
  // machine's load hits all of them alike.
  for (int i = 0; i < 2; ++i) {
    pipeline();
    parallel_dynamic();
    parallel_fixed();
    staged_fixed();
  }
  auto engine_det_run = [&] { need(run_detector(engine.det, t.det, t.H, t.W)); };
  std::vector<double> t_pipeline, t_dynamic, t_fixed, t_staged, t_fresh_runs, t_fresh_all, t_det, t_engine_det;
  for (int i = 0; i < runs; ++i) {
    t_pipeline.push_back(time_ms(pipeline));
    t_dynamic.push_back(time_ms(parallel_dynamic));
    t_fixed.push_back(time_ms(parallel_fixed));
    t_staged.push_back(time_ms(staged_fixed));
    const auto [fresh_runs, fresh_all] = staged_fresh();
    t_fresh_runs.push_back(fresh_runs);
    t_fresh_all.push_back(fresh_all);
    t_det.push_back(time_ms(det_run));
    t_engine_det.push_back(time_ms(engine_det_run));
  }
  // The widest line alone on one thread: a lower bound of the stage that
  // more runtime threads for wide lines could lower; below the stage's time
  // they would not shorten it.
  const std::size_t widest =
      static_cast<std::size_t>(std::max_element(t.buckets.begin(), t.buckets.end()) - t.buckets.begin());
  std::vector<double> t_widest;
  for (int i = 0; i < runs; ++i) {
    t_widest.push_back(time_ms([&] { run_once(rec_fixed.at(t.buckets[widest]), t.lines[widest], 48, t.buckets[widest]); }));
  }
  const double pipe = median(t_pipeline), raw_dynamic = median(t_dynamic), raw_fixed = median(t_fixed);
  const double raw = std::min(raw_dynamic, raw_fixed);
  const double staged = median(t_staged);

  // The other way to share the cores, once: each line on all of them, one
  // line after another.
  Ort::Session rec_threads(env, (models + "/rec.onnx").c_str(), options(cores));
  run_once(rec_threads, t.lines[0], 48, t.buckets[0]);
  const double sequential = time_ms([&] {
    det_run();
    for (std::size_t i = 0; i < n; ++i) run_once(rec_threads, t.lines[i], 48, t.buckets[i]);
  });

  // What one plan build costs here, for the report: the engine's (from the
  // once-optimised network) against a session optimised for the size.
  double build_total = 0.0, optimised_total = 0.0;
  for (const auto& [bucket, count] : per_bucket) {
    engine.rec.model.clear_plans();
    build_total += time_ms([&] { need(engine.rec.model.plan_for(REC_HEIGHT, bucket)); });
    optimised_total += time_ms([&] { fixed_session(bucket); });
  }

  std::printf("cores (oneTBB default concurrency): %d, hardware threads: %u\n", cores,
              std::thread::hardware_concurrency());
  std::printf("page: %s\n", image.c_str());
  std::printf("lines: %zu (blocks %zu), detection input %u x %u, buckets:", n, result.blocks.size(), t.W, t.H);
  for (const auto& [bucket, count] : per_bucket) std::printf(" %u x%d", bucket, count);
  std::printf("\n");
  std::printf("one plan build per bucket: %.1f ms in total (%zu buckets, two cache places); "
              "a session optimised for each size: %.1f ms in total\n",
              build_total, per_bucket.size(), optimised_total);
  std::printf("medians of %d interleaved runs:\n", runs);
  std::printf("  raw detector run alone (runtime defaults):  %8.1f ms\n", median(t_det));
  std::printf("  the engine's detector run alone:            %8.1f ms\n", median(t_engine_det));
  std::printf("  raw, lines in parallel, one dynamic session: %8.1f ms\n", raw_dynamic);
  std::printf("  raw, lines in parallel, session per bucket:  %8.1f ms\n", raw_fixed);
  std::printf("  raw, one stage per bucket, session per bucket: %5.1f ms\n", staged);
  std::printf("  the same, each session new before its stage: %7.1f ms runs, %.1f ms with making them\n",
              median(t_fresh_runs), median(t_fresh_all));
  std::printf("  the widest line (%u) alone on one thread:   %8.1f ms\n", t.buckets[widest], median(t_widest));
  std::printf("  warm Engine::recognize:                      %8.1f ms\n", pipe);
  std::printf("raw, lines one after another, %d threads each (one run): %.1f ms\n", cores, sequential);
  std::printf("ratio pipeline / fastest raw (all lines in one parallel stage, prebuilt sessions): %.2f\n",
              pipe / raw);
  std::printf("ratio pipeline / one stage per bucket on sessions optimised before each stage: %.2f\n",
              pipe / median(t_fresh_all));
  return 0;
}
