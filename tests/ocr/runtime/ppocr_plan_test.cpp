// Plans built from a network optimised once with h and w symbolic, with the
// weights shared between plans, must give exactly the outputs of a session
// optimised from scratch at the fixed size, on the public PP-OCRv4 networks
// in VORN_MODELS_DIR; a recogniser plan spread over all cores exactly those
// of one core.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>
#include <onnxruntime_cxx_api.h>

#include "common/read_file.h"
#include "ocr/runtime/model.h"
#include "ocr/runtime/runtime_env.h"
#include "ocr/runtime/support/plan_probe.h"

namespace vorn::ocr {
namespace {

const std::string kModels = VORN_MODELS_DIR;

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// A fresh session for [d0, 3, h, w] with every optimisation at that size,
// the runtime's own defaults otherwise, and `threads` intra-op threads.
std::vector<std::vector<float>> reference_outputs(const std::string& path, std::int64_t h, std::int64_t w,
                                                  int threads, const std::vector<float>& input) {
  auto bytes = read_whole_file(path);
  EXPECT_TRUE(bytes.ok());
  onnx::ModelProto net;
  EXPECT_TRUE(net.ParseFromString(*bytes));
  auto* shape = net.mutable_graph()->mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
  shape->mutable_dim(1)->set_dim_value(3);
  shape->mutable_dim(2)->set_dim_value(h);
  shape->mutable_dim(3)->set_dim_value(w);
  std::string fixed;
  EXPECT_TRUE(net.SerializeToString(&fixed));

  Ort::Env env = make_private_env("reference");
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(threads);
  Ort::Session session(env, fixed.data(), fixed.size(), options);
  const std::int64_t dims[4] = {1, 3, h, w};
  const auto cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  Ort::Value tensor = Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(input.data()), input.size(), dims, 4);
  const std::string in_name = net.graph().input(0).name();
  std::vector<std::string> out_names;
  for (const auto& o : net.graph().output()) out_names.push_back(o.name());
  std::vector<const char*> outs;
  for (const auto& n : out_names) outs.push_back(n.c_str());
  const char* ins[] = {in_name.c_str()};
  auto values = session.Run(Ort::RunOptions{nullptr}, ins, &tensor, 1, outs.data(), outs.size());
  std::vector<std::vector<float>> result;
  for (auto& v : values) {
    const float* data = v.GetTensorData<float>();
    result.emplace_back(data, data + v.GetTensorTypeAndShapeInfo().GetElementCount());
  }
  return result;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Case {
  const char* file;
  RunMode mode;
  int reference_threads;  // as the plan's session runs
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes;
};

TEST(PpOcrPlanTest, PlansFromTheOnceOptimisedNetworkMatchFreshFixedShapeSessionsBitForBit) {
  const std::vector<Case> cases = {
      {"det.onnx", RunMode::Solo, 0, {{32, 32}, {544, 960}, {960, 416}}},
      {"rec.onnx", RunMode::Concurrent, 1, {{48, 320}, {48, 960}, {48, 3200}}},
      // The widest lines run on two cores each, and a Solo plan on all of
      // them; their outputs must be those of one.
      {"rec.onnx", RunMode::Paired, 1, {{48, 3200}, {48, 1600}}},
      {"rec.onnx", RunMode::Solo, 1, {{48, 3200}}},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    const std::string path = kModels + "/" + c.file;
    auto model = Model::load(path, c.file, c.mode);
    ASSERT_TRUE(model.ok()) << model.error();
    for (const auto& [h, w] : c.sizes) {
      SCOPED_TRACE(std::string(c.file) + " " + std::to_string(h) + "x" + std::to_string(w));
      auto plan = model->plan_for(h, w);
      ASSERT_TRUE(plan.ok()) << plan.error();
      EXPECT_TRUE(test::builds_from_optimised(*model));
      const std::vector<float> input = noise(3 * h * w, seed++);
      auto ours = test::run_copied(**plan, input, h, w);
      ASSERT_TRUE(ours.ok()) << ours.error();
      const auto reference = reference_outputs(path, static_cast<std::int64_t>(h), static_cast<std::int64_t>(w),
                                               c.reference_threads, input);
      ASSERT_EQ(ours->size(), reference.size());
      for (std::size_t k = 0; k < reference.size(); ++k) {
        EXPECT_TRUE(same_bits((*ours)[k].data, reference[k])) << "output " << k;
      }
    }
  }
}

}  // namespace
}  // namespace vorn::ocr
