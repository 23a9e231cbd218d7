/*
 * Checks split_weights, which parses a serialised network, moves the bytes of its large
 * initializers into a separate weights object and marks them as external in the returned graph.
 * adopt_shared_weights adds those weights to session options, and packed_forms is passed to the
 * session constructor, so several sessions built from the reduced graph can share one set of
 * weights. A generated network with one large and three small initializers shows which tensors
 * move, how much the graph shrinks and that outputs match the whole network bit for bit. Networks
 * without large weights, and bytes that do not parse, are not split.
 */
#include "ocr/runtime/shared_weights.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>
#include <onnxruntime_cxx_api.h>

#include "ocr/runtime/runtime_env.h"

namespace vorn::ocr {
namespace {

// y = x * big + small over [n] floats (n a multiple of 4), `big` of n floats
// and `small` of 4 repeated, both stored as raw bytes.
std::string scaled_net(std::size_t n) {
  // Element i of y is x[i] × big[i] + small[i % 4], because small is broadcast along the last axis
  // of the [n / 4, 4] reshape.
  onnx::ModelProto m;
  m.set_ir_version(8);
  m.add_opset_import()->set_version(17);
  auto* g = m.mutable_graph();
  g->set_name("scaled");
  auto declare = [](onnx::ValueInfoProto* v, const char* name, std::int64_t len) {
    v->set_name(name);
    auto* t = v->mutable_type()->mutable_tensor_type();
    t->set_elem_type(onnx::TensorProto::FLOAT);
    t->mutable_shape()->add_dim()->set_dim_value(len);
  };
  declare(g->add_input(), "x", static_cast<std::int64_t>(n));
  declare(g->add_output(), "y", static_cast<std::int64_t>(n));
  std::vector<float> big(n);
  // The values cycle through 0.5 to 6.5, a period of 7, so big is not uniform.
  for (std::size_t i = 0; i < n; ++i) big[i] = 0.5f + static_cast<float>(i % 7);
  auto* b = g->add_initializer();
  b->set_name("big");
  b->set_data_type(onnx::TensorProto::FLOAT);
  b->add_dims(static_cast<std::int64_t>(n));
  b->set_raw_data(std::string(reinterpret_cast<const char*>(big.data()), n * sizeof(float)));
  const float small_values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  auto* s = g->add_initializer();
  s->set_name("small");
  s->set_data_type(onnx::TensorProto::FLOAT);
  s->add_dims(4);
  s->set_raw_data(std::string(reinterpret_cast<const char*>(small_values), sizeof small_values));
  auto* mul = g->add_node();
  mul->set_op_type("Mul");
  mul->add_input("x");
  mul->add_input("big");
  mul->add_output("xb");
  // small is added to every four values: x * big as [n / 4, 4], and back.
  auto* shape = g->add_initializer();
  shape->set_name("rows");
  shape->set_data_type(onnx::TensorProto::INT64);
  shape->add_dims(2);
  // rows and flat are stored in int64_data, not raw bytes, and each has at most two values.
  shape->add_int64_data(static_cast<std::int64_t>(n / 4));
  shape->add_int64_data(4);
  auto* flat = g->add_initializer();
  flat->set_name("flat");
  flat->set_data_type(onnx::TensorProto::INT64);
  flat->add_dims(1);
  flat->add_int64_data(static_cast<std::int64_t>(n));
  auto* reshape = g->add_node();
  reshape->set_op_type("Reshape");
  reshape->add_input("xb");
  reshape->add_input("rows");
  reshape->add_output("xr");
  auto* add = g->add_node();
  add->set_op_type("Add");
  add->add_input("xr");
  add->add_input("small");
  add->add_output("yr");
  auto* back = g->add_node();
  back->set_op_type("Reshape");
  back->add_input("yr");
  back->add_input("flat");
  back->add_output("y");
  std::string bytes;
  EXPECT_TRUE(m.SerializeToString(&bytes));
  return bytes;
}

std::vector<float> run(Ort::Session& session, std::vector<float> input) {
  const auto cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::int64_t dims[1] = {static_cast<std::int64_t>(input.size())};
  Ort::Value x = Ort::Value::CreateTensor<float>(cpu, input.data(), input.size(), dims, 1);
  const char* in[] = {"x"};
  const char* out[] = {"y"};
  auto values = session.Run(Ort::RunOptions{nullptr}, in, &x, 1, out, 1);
  const float* y = values[0].GetTensorData<float>();
  return std::vector<float>(y, y + input.size());
}

TEST(SharedWeightsTest, LargeWeightsAreHeldApartAndSessionsComputeAsWithTheWholeNetwork) {
  // n is large enough that big is split out, while 16 floats is not (see the last test).
  const std::size_t n = 1024;  // 4 KiB of weights
  const std::string whole = scaled_net(n);
  auto split = split_weights(whole);
  ASSERT_TRUE(split.has_value());

  onnx::ModelProto graph;
  ASSERT_TRUE(graph.ParseFromString(split->graph));
  int external = 0, inside = 0;
  for (const auto& t : graph.graph().initializer()) {
    if (t.data_location() == onnx::TensorProto::EXTERNAL) {
      ++external;
      EXPECT_EQ(t.name(), "big");
      EXPECT_TRUE(t.raw_data().empty());
    } else {
      ++inside;
    }
  }
  EXPECT_EQ(external, 1);
  EXPECT_EQ(inside, 3);  // small, rows, flat
  // The reduced graph must be smaller than the whole network minus big's bytes, plus a 512-byte
  // allowance, so big's data cannot still be inside it.
  EXPECT_LT(split->graph.size(), whole.size() - n * sizeof(float) + 512);

  Ort::Env env = make_private_env("shared-weights-test");
  std::vector<float> input(n);
  for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<float>(i) * 0.125f - 3.0f;
  Ort::SessionOptions plain;
  // The reference is the unsplit network with default options.
  Ort::Session reference(env, whole.data(), whole.size(), plain);
  const std::vector<float> expected = run(reference, input);
  // Two sessions on the one set of weights, each as the whole network.
  for (int k = 0; k < 2; ++k) {
    Ort::SessionOptions options;
    // Both shared forms must be supplied for a session to resolve the external big tensor; the
    // second session reuses the same weights object.
    adopt_shared_weights(options, *split->weights);
    Ort::Session session(env, split->graph.data(), split->graph.size(), options, packed_forms(*split->weights));
    const std::vector<float> got = run(session, input);
    ASSERT_EQ(got.size(), expected.size());
    // memcmp demands equality bit for bit, not within a tolerance.
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), n * sizeof(float)), 0) << "session " << k;
  }
}

TEST(SharedWeightsTest, NetworkWithoutLargeWeightsOrUnparsableBytesIsNotSplit) {
  // 16 floats is only 64 bytes of weights, too small to be held apart, and bytes that do not parse
  // are also left unsplit.
  EXPECT_FALSE(split_weights(scaled_net(16)).has_value());  // 64 bytes of weights
  EXPECT_FALSE(split_weights("not a network").has_value());
}

}  // namespace
}  // namespace vorn::ocr
