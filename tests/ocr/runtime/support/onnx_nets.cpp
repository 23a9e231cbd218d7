/*
 * Builds small ONNX models in memory for the tests and writes them to files. NetBuilder wraps one
 * ModelProto. input and output declare graph values through declare, and node appends a node that
 * the caller then decorates through the *_attr methods on the returned reference. f32 and i64 add
 * constant initializers. Each net function starts a fresh builder, usually declares the image
 * input x, wires a few nodes and returns a copy of the proto. Nodes, initializers and graph values
 * are linked only by name, so each name must match exactly.
 */
#include "ocr/runtime/support/onnx_nets.h"

#include <fstream>
#include <stdexcept>

namespace vorn::test {

namespace {

// Sets the name and element type. With shaped false the shape field is never created, which
// differs from an empty dims list with shaped true: that gives a rank-0 shape, a scalar. A Dim
// holding a number sets dim_value, a symbol sets dim_param, and an Unknown adds a dim with
// neither.
void declare(onnx::ValueInfoProto* v, const std::string& name, int elem_type, const std::vector<Dim>& dims,
             bool shaped) {
  v->set_name(name);
  auto* tensor = v->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(elem_type);
  if (!shaped) return;
  auto* shape = tensor->mutable_shape();
  for (const Dim& d : dims) {
    auto* dim = shape->add_dim();
    if (const auto* n = std::get_if<std::int64_t>(&d)) dim->set_dim_value(*n);
    if (const auto* s = std::get_if<std::string>(&d)) dim->set_dim_param(*s);
  }
}

// zero = ReduceMean(x) * 0: a scalar that ties constant outputs to the input.
void zero_from_input(NetBuilder& b) {
  b.f32("zero_c", {}, {0.0f});
  // With no axes given, ReduceMean averages over every axis, and keepdims 0 makes the result rank
  // 0, so zero broadcasts against a tensor of any shape.
  b.int_attr(b.node("ReduceMean", {"x"}, {"x_mean"}), "keepdims", 0);
  b.node("Mul", {"x_mean", "zero_c"}, {"zero"});
}

}  // namespace

NetBuilder::NetBuilder() {
  // The attribute forms used below follow opset 17: ReduceMean takes axes as an attribute, while
  // Unsqueeze takes them as an input.
  model_.set_ir_version(8);
  model_.set_producer_name("vorn-tests");
  auto* opset = model_.add_opset_import();
  opset->set_domain("");
  opset->set_version(17);
  model_.mutable_graph()->set_name("test");
}

NetBuilder& NetBuilder::input(const std::string& name, int elem_type, std::vector<Dim> dims, bool shaped) {
  declare(model_.mutable_graph()->add_input(), name, elem_type, dims, shaped);
  return *this;
}

NetBuilder& NetBuilder::output(const std::string& name, int elem_type, std::vector<Dim> dims, bool shaped) {
  declare(model_.mutable_graph()->add_output(), name, elem_type, dims, shaped);
  return *this;
}

onnx::NodeProto& NetBuilder::node(const std::string& op, std::vector<std::string> inputs,
                                  std::vector<std::string> outputs) {
  auto* n = model_.mutable_graph()->add_node();
  n->set_op_type(op);
  // The number is the node count after adding this node, so the first node, if it is an Identity,
  // is named Identity_1; names stay unique within one builder.
  n->set_name(op + "_" + std::to_string(model_.graph().node_size()));
  for (auto& i : inputs) n->add_input(i);
  for (auto& o : outputs) n->add_output(o);
  return *n;
}

// Attribute methods take the node explicitly and return the builder, so several attributes can be
// chained onto one node, as in width_output_net.
NetBuilder& NetBuilder::ints_attr(onnx::NodeProto& node, const std::string& name, std::vector<std::int64_t> v) {
  auto* a = node.add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INTS);
  for (auto x : v) a->add_ints(x);
  return *this;
}

NetBuilder& NetBuilder::int_attr(onnx::NodeProto& node, const std::string& name, std::int64_t v) {
  auto* a = node.add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INT);
  a->set_i(v);
  return *this;
}

NetBuilder& NetBuilder::float_attr(onnx::NodeProto& node, const std::string& name, float v) {
  auto* a = node.add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::FLOAT);
  a->set_f(v);
  return *this;
}

// dims and values are not compared: the number of values must equal the product of dims, and empty
// dims make a scalar that needs exactly one value.
NetBuilder& NetBuilder::f32(const std::string& name, std::vector<std::int64_t> dims, std::vector<float> values) {
  auto* t = model_.mutable_graph()->add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::FLOAT);
  for (auto d : dims) t->add_dims(d);
  for (float v : values) t->add_float_data(v);
  return *this;
}

NetBuilder& NetBuilder::i64(const std::string& name, std::vector<std::int64_t> dims,
                            std::vector<std::int64_t> values) {
  auto* t = model_.mutable_graph()->add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::INT64);
  for (auto d : dims) t->add_dims(d);
  for (auto v : values) t->add_int64_data(v);
  return *this;
}

std::string NetBuilder::save(const std::string& path) const { return save_model(model_, path); }

std::string save_model(const onnx::ModelProto& model, const std::string& path) {
  // Truncates any existing file. A failure to open or to serialise throws runtime_error naming the
  // path; otherwise the same path is returned.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !model.SerializeToOstream(&out)) throw std::runtime_error("cannot write " + path);
  return path;
}

void image_input(NetBuilder& b) {
  b.input("x", onnx::TensorProto::FLOAT, {std::string("N"), std::int64_t{3}, std::string("H"), std::string("W")});
}

onnx::ModelProto identity_net() {
  NetBuilder b;
  image_input(b);
  b.node("Identity", {"x"}, {"y"});
  b.output("y", onnx::TensorProto::FLOAT, {std::string("N"), std::int64_t{3}, std::string("H"), std::string("W")});
  return b.proto();
}

onnx::ModelProto no_inputs_net() {
  NetBuilder b;
  // The constant feeds Identity directly, so the graph has no input at all.
  b.f32("c", {2}, {1.0f, 2.0f});
  b.node("Identity", {"c"}, {"y"});
  b.output("y", onnx::TensorProto::FLOAT, {std::int64_t{2}});
  return b.proto();
}

onnx::ModelProto two_inputs_net() {
  NetBuilder b;
  image_input(b);
  b.input("z", onnx::TensorProto::FLOAT, {std::string("N"), std::int64_t{3}, std::string("H"), std::string("W")});
  b.node("Add", {"x", "z"}, {"y"});
  // The output shape is left undeclared, so it can only come from inference.
  b.output("y", onnx::TensorProto::FLOAT, {}, false);
  return b.proto();
}

onnx::ModelProto width_320_only_net() {
  NetBuilder b;
  image_input(b);
  // A [1,1,1,320] constant broadcasts against [N,3,H,W] only when W is 320 or 1; it holds 320 ones
  // to fill its 1*1*1*320 elements.
  b.f32("c320", {1, 1, 1, 320}, std::vector<float>(320, 1.0f));
  b.node("Add", {"x", "c320"}, {"y"});
  b.output("y", onnx::TensorProto::FLOAT, {}, false);
  return b.proto();
}

onnx::ModelProto width_output_net() {
  NetBuilder b;
  image_input(b);
  auto& mean = b.node("ReduceMean", {"x"}, {"columns"});
  // Averaging over axes 1 and 2 without keepdims leaves [N, W]. The reshape by [1,1,-1] then gives
  // [1,1,N*W], which is [1,1,W] when N is 1.
  b.ints_attr(mean, "axes", {1, 2}).int_attr(mean, "keepdims", 0);
  b.i64("out_shape", {3}, {1, 1, -1});
  b.node("Reshape", {"columns", "out_shape"}, {"y"});
  b.output("y", onnx::TensorProto::FLOAT, {}, false);
  return b.proto();
}

onnx::ModelProto constant_outputs_net(const std::vector<std::vector<std::int64_t>>& shapes) {
  NetBuilder b;
  image_input(b);
  zero_from_input(b);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    // count is the product of the shape's dims; for example {1, 40, 97} gives 3880 values, and an
    // empty shape gives 1, a scalar.
    std::int64_t count = 1;
    for (auto d : shapes[i]) count *= d;
    const std::string c = "c" + std::to_string(i), y = "y" + std::to_string(i);
    b.f32(c, shapes[i], std::vector<float>(static_cast<std::size_t>(count), 0.5f));
    // Adding the scalar zero makes each output depend on x without changing its values.
    b.node("Add", {c, "zero"}, {y});
    b.output(y, onnx::TensorProto::FLOAT, {}, false);
  }
  return b.proto();
}

onnx::ModelProto class_net(std::int64_t classes, std::int64_t fixed_class, float confidence) {
  NetBuilder b;
  image_input(b);
  zero_from_input(b);
  std::vector<float> ks;
  // ks holds 0 .. classes-1 as floats, one per class index.
  for (std::int64_t k = 0; k < classes; ++k) ks.push_back(static_cast<float>(k));
  b.f32("ks", {classes}, ks).f32("one", {}, {1.0f}).f32("conf", {}, {confidence});
  if (fixed_class != 0) {
    b.f32("cls", {}, {static_cast<float>(fixed_class)});
  } else {
    // Here cls is the input width / 160. Shape gives [N,3,H,W], Gather at scalar index 3 picks W,
    // Cast makes it float, and Div divides, so 480 becomes 3.0. A width that is not a multiple of
    // 160 gives a fractional cls.
    b.i64("w_at", {}, {3}).f32("per_class", {}, {160.0f});
    b.node("Shape", {"x"}, {"x_shape"});
    b.node("Gather", {"x_shape", "w_at"}, {"w_i"});
    b.int_attr(b.node("Cast", {"w_i"}, {"w_f"}), "to", onnx::TensorProto::FLOAT);
    b.node("Div", {"w_f", "per_class"}, {"cls"});
  }
  // score[k] = confidence * relu(1 - |k - cls|): exactly `confidence` at cls.
  b.node("Sub", {"ks", "cls"}, {"dist"});
  b.node("Abs", {"dist"}, {"adist"});
  // With classes 5, cls 2 and confidence 0.9: dist is [-2,-1,0,1,2], near is [-1,0,1,0,-1], relu
  // gives [0,0,1,0,0], and scores is [0,0,0.9,0,0]. A fractional cls splits between its two
  // neighbouring classes.
  b.node("Sub", {"one", "adist"}, {"near"});
  b.node("Relu", {"near"}, {"hat"});
  b.node("Mul", {"hat", "conf"}, {"scores"});
  b.node("Add", {"scores", "zero"}, {"tied"});
  // tied keeps the [classes] shape because zero is a scalar, so the reshape just prepends two unit
  // axes.
  b.i64("out_shape", {3}, {1, 1, classes});
  b.node("Reshape", {"tied", "out_shape"}, {"y"});
  b.output("y", onnx::TensorProto::FLOAT, {std::int64_t{1}, std::int64_t{1}, classes});
  return b.proto();
}

onnx::ModelProto darkness_detector(DetOutput form) {
  NetBuilder b;
  image_input(b);
  b.f32("zero_c", {}, {0.0f});
  auto& mean = b.node("ReduceMean", {"x"}, {"mean"});
  b.ints_attr(mean, "axes", {1}).int_attr(mean, "keepdims", 1);
  // keepdims 1 with axes {1} keeps the mean at [N,1,H,W]. Less then marks the pixels whose channel
  // mean is negative as true.
  b.node("Less", {"mean", "zero_c"}, {"dark"});
  b.int_attr(b.node("Cast", {"dark"}, {"map"}), "to", onnx::TensorProto::FLOAT);
  switch (form) {
    case DetOutput::Map:
      b.node("Identity", {"map"}, {"y"});
      break;
    case DetOutput::TwoMaps:
      // The same map is stacked twice along channels, giving [N,2,H,W] with identical channels.
      b.int_attr(b.node("Concat", {"map", "map"}, {"y"}), "axis", 1);
      break;
    case DetOutput::Quarter: {
      auto& pool = b.node("MaxPool", {"map"}, {"y"});
      // Without padding, the 4x4 window with stride 4 gives floor(H/4) by floor(W/4). A cell is 1
      // when any pixel in its block is dark.
      b.ints_attr(pool, "kernel_shape", {4, 4}).ints_attr(pool, "strides", {4, 4});
      break;
    }
    case DetOutput::FiveDims:
      // Unsqueeze takes its axes as an input tensor; axis 4 appends a trailing 1 to the rank-4
      // map.
      b.i64("axis4", {1}, {4});
      b.node("Unsqueeze", {"map", "axis4"}, {"y"});
      break;
    case DetOutput::Integer:
      // The boolean mask is cast straight to int64, so map goes unused in this form.
      b.int_attr(b.node("Cast", {"dark"}, {"y"}), "to", onnx::TensorProto::INT64);
      break;
    case DetOutput::None:
      // Returns before any output is declared, so the graph has no outputs.
      return b.proto();
  }
  // Only Integer declares INT64; every other form declares a float y with no shape.
  const int type = form == DetOutput::Integer ? onnx::TensorProto::INT64 : onnx::TensorProto::FLOAT;
  b.output("y", type, {}, false);
  return b.proto();
}

}  // namespace vorn::test
