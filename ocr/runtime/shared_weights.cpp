/*
 * Moves each large weight of a parsed ONNX network into one 64-byte-aligned heap buffer, wraps
 * each moved weight in a CPU tensor over its slice, and rewrites the weight's declaration as
 * held-outside data that names the buffer by offset and length. split_weights does the split and
 * serialises the network again. adopt_shared_weights then registers the buffer as an in-memory
 * file and each tensor as an initializer on one session's options, while packed_forms hands out
 * the single prepacked-weights container. The tensors point into the buffer, so the SharedWeights
 * must outlive every session built with it.
 */
#include "ocr/runtime/shared_weights.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <onnx/onnx_pb.h>

namespace vorn::ocr {

namespace {

// Smaller weights stay inside the network: sharing them saves nothing.
constexpr std::size_t kMinShared = 1024;
// Each weight starts on a boundary the runtime's own allocations keep too.
constexpr std::size_t kAlign = 64;
// The name under which the buffer stands in for a file of held-outside data.
constexpr const char* kBufferName = "vorn.shared.weights";

// Rounds up to a multiple of kAlign: 100 becomes 128, 128 stays 128, 0 stays 0.
std::size_t aligned(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

struct FreeBuffer {
  void operator()(char* p) const { std::free(p); }
};

void add_entry(onnx::TensorProto& t, const char* key, const std::string& value) {
  onnx::StringStringEntryProto* e = t.add_external_data();
  e->set_key(key);
  e->set_value(value);
}

}  // namespace

struct SharedWeights {
  std::unique_ptr<char, FreeBuffer> buffer;
  std::size_t size = 0;
  std::vector<std::string> names;
  std::vector<Ort::Value> tensors;  // over `buffer`, never written
  // Starts empty so the real container can be made inside split_weights' try block, where an
  // Ort::Exception becomes nullopt.
  mutable Ort::PrepackedWeightsContainer packed{nullptr};
};

std::optional<SplitNetwork> split_weights(const std::string& serialised) {
  onnx::ModelProto net;
  if (!net.ParseFromString(serialised)) return std::nullopt;
  auto* initializers = net.mutable_graph()->mutable_initializer();
  // Only weights held as raw bytes of at least kMinShared move; a weight stored in typed fields
  // has empty raw_data and stays.
  auto shared = [](const onnx::TensorProto& t) {
    return t.raw_data().size() >= kMinShared && t.data_type() != onnx::TensorProto::STRING &&
           t.data_type() != onnx::TensorProto::UNDEFINED &&
           t.data_location() != onnx::TensorProto::EXTERNAL;
  };
  // The first pass sizes the buffer with every slice rounded up: weights of 1500 and 4096 bytes
  // need 1536 + 4096 = 5632.
  std::size_t total = 0;
  for (const auto& t : *initializers) {
    if (shared(t)) total += aligned(t.raw_data().size());
  }
  if (total == 0) return std::nullopt;

  auto weights = std::make_shared<SharedWeights>();
  // total is a sum of multiples of kAlign, which aligned_alloc needs of its size.
  weights->buffer.reset(static_cast<char*>(std::aligned_alloc(kAlign, total)));
  if (!weights->buffer) return std::nullopt;
  weights->size = total;
  try {
    weights->packed = Ort::PrepackedWeightsContainer();
    const auto cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    std::size_t offset = 0;
    // Walks the initializers in the sizing pass's order, so offsets match it: the 1500-byte weight
    // sits at 0 and the next at 1536.
    for (auto& t : *initializers) {
      if (!shared(t)) continue;
      const std::size_t n = t.raw_data().size();
      char* at = weights->buffer.get() + offset;
      std::memcpy(at, t.raw_data().data(), n);
      std::vector<std::int64_t> dims(t.dims().begin(), t.dims().end());
      weights->tensors.push_back(Ort::Value::CreateTensor(cpu, at, n, dims.data(), dims.size(),
                                                          static_cast<ONNXTensorElementDataType>(t.data_type())));
      weights->names.push_back(t.name());
      // The network keeps the weight's declaration; its data is now held
      // outside, at this place of the buffer.
      t.clear_raw_data();
      t.set_data_location(onnx::TensorProto::EXTERNAL);
      add_entry(t, "location", kBufferName);
      add_entry(t, "offset", std::to_string(offset));
      add_entry(t, "length", std::to_string(n));
      offset += aligned(n);
    }
  } catch (const Ort::Exception&) {
    return std::nullopt;
  }
  SplitNetwork split;
  if (!net.SerializeToString(&split.graph)) return std::nullopt;
  split.weights = std::move(weights);
  return split;
}

void adopt_shared_weights(Ort::SessionOptions& options, const SharedWeights& weights) {
  options.AddExternalInitializersFromFilesInMemory({kBufferName}, {weights.buffer.get()}, {weights.size});
  // names and tensors were pushed in step, so index i pairs a weight's name with its own tensor.
  for (std::size_t i = 0; i < weights.names.size(); ++i) {
    options.AddInitializer(weights.names[i].c_str(), weights.tensors[i]);
  }
}

OrtPrepackedWeightsContainer* packed_forms(const SharedWeights& weights) { return weights.packed; }

}  // namespace vorn::ocr
