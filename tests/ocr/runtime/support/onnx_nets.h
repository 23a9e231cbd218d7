// Synthetic ONNX networks for the runtime, vocabulary and pipeline tests,
// built with the ONNX protobuf classes and written to files.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include <onnx/onnx_pb.h>

namespace vorn::test {

// A declared dimension: a number, a symbol, or unknown (neither).
struct Unknown {};
using Dim = std::variant<std::int64_t, std::string, Unknown>;

// A small graph builder. Opset 17, IR version 8.
class NetBuilder {
 public:
  NetBuilder();

  // Declares a graph input or output. No dims and `shaped` false leaves the
  // shape out entirely.
  NetBuilder& input(const std::string& name, int elem_type, std::vector<Dim> dims, bool shaped = true);
  NetBuilder& output(const std::string& name, int elem_type, std::vector<Dim> dims, bool shaped = true);
  // A node; attributes are added to the returned node by the caller.
  onnx::NodeProto& node(const std::string& op, std::vector<std::string> inputs,
                        std::vector<std::string> outputs);
  NetBuilder& ints_attr(onnx::NodeProto& node, const std::string& name, std::vector<std::int64_t> v);
  NetBuilder& int_attr(onnx::NodeProto& node, const std::string& name, std::int64_t v);
  NetBuilder& float_attr(onnx::NodeProto& node, const std::string& name, float v);
  // Constant tensors as initializers.
  NetBuilder& f32(const std::string& name, std::vector<std::int64_t> dims, std::vector<float> values);
  NetBuilder& i64(const std::string& name, std::vector<std::int64_t> dims, std::vector<std::int64_t> values);

  onnx::ModelProto& proto() { return model_; }
  // Serialises the model to `path` and returns the path.
  std::string save(const std::string& path) const;

 private:
  onnx::ModelProto model_;
};

// Input "x": float [N, 3, H, W] with symbolic N, H and W.
void image_input(NetBuilder& b);

// y = x: one float output [N, 3, H, W].
onnx::ModelProto identity_net();

// Declares no inputs (its output is a constant [2]), so no plan can be built.
onnx::ModelProto no_inputs_net();

// y = x + z: needs a second input that a plan run never gives.
onnx::ModelProto two_inputs_net();

// Fails to analyse unless the input width is 320 (or 1): x + C[1, 1, 1, 320].
onnx::ModelProto width_320_only_net();

// One output [1, 1, W]: the column means, so a recogniser's CTC check fails
// with a text that names the input width.
onnx::ModelProto width_output_net();

// Recogniser-like network whose outputs are constants of the given shapes
// (all values 0.5), each tied to the input so the runtime keeps it.
onnx::ModelProto constant_outputs_net(const std::vector<std::vector<std::int64_t>>& shapes);

// A recogniser with one output [1, 1, classes]: class c scores `confidence`,
// every other class 0, so greedy decoding yields entry c - 1 with that
// confidence. c is `fixed_class`, or, when that is 0, the input width / 160
// (320 -> 2, 480 -> 3, 640 -> 4, 960 -> 6, 1600 -> 10, 3200 -> 20).
onnx::ModelProto class_net(std::int64_t classes, std::int64_t fixed_class, float confidence);

// The detector's output forms.
enum class DetOutput {
  Map,        // [N, 1, H, W]: 1.0 where the pixel is dark, else 0.0
  TwoMaps,    // [N, 2, H, W]
  Quarter,    // [N, 1, H/4, W/4]
  FiveDims,   // [N, 1, H, W, 1]
  Integer,    // the map as int64
  None,       // no output at all
};
// A detector that marks dark pixels (channel mean below 0 after the
// detection normalisation) as text.
onnx::ModelProto darkness_detector(DetOutput form = DetOutput::Map);

// Writes `model` to `path` and returns the path.
std::string save_model(const onnx::ModelProto& model, const std::string& path);

}  // namespace vorn::test
