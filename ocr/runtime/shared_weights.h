// The weights that every plan of one network shares.
//
// Each plan is a runtime session of its own, and a session normally keeps its
// own copy of every weight plus the forms the runtime packs some of them into
// for faster kernels: about 12 MB per recognition plan. Here the weights are
// taken out of the serialised network once, into one aligned buffer that
// every session reads in place, and the packed forms are made once and kept
// in one container that every session of the network uses. A plan then costs
// only its graph and its kernels. The numbers a session computes with are the
// same bytes either way.
//
// Threading: split_weights and adopt_shared_weights run on the request
// thread, like plan building. A SharedWeights is immutable once split except
// for its packed-forms container, which only session creation writes, on the
// request thread; sessions read the weights concurrently. It is shared by
// reference count between a model and the plans built from it, and must
// outlive every session that uses it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <onnxruntime_cxx_api.h>

namespace vorn::ocr {

struct SharedWeights;

struct SplitNetwork {
  // The network serialised again with every large weight marked as data held
  // outside it.
  std::string graph;
  std::shared_ptr<SharedWeights> weights;
};

// Splits a serialised network. Nothing when it cannot be parsed again or has
// no weight worth sharing; the caller then builds from the whole network.
std::optional<SplitNetwork> split_weights(const std::string& serialised);

// Points `options` at the shared weights: the held-outside data resolves to
// the buffer, and every weight is the buffer's tensor, used in place.
// Throws Ort::Exception when the runtime refuses.
void adopt_shared_weights(Ort::SessionOptions& options, const SharedWeights& weights);

// The container every session of the network packs its weights into once.
OrtPrepackedWeightsContainer* packed_forms(const SharedWeights& weights);

}  // namespace vorn::ocr
