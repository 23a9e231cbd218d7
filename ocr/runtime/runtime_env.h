// The ONNX Runtime environment of this process, kept private.
//
// The official runtime builds carry a telemetry uploader that, unless told
// otherwise, writes a device id and an event database under the user's home
// and a debug log in /tmp on every start. Every environment the engine, its
// tests and its benchmarks create comes from make_private_env, so none of
// that happens whatever the caller's environment says.
//
// Threading: call on one thread while no other thread reads or writes the
// process environment (start-up, before any pool thread exists): it calls
// setenv.
#pragma once

#include <onnxruntime_cxx_api.h>

namespace vorn::ocr {

// Sets ORT_DISABLE_TELEMETRY=1 in the process environment, creates the
// environment with a logging sink that drops every message (nothing goes to
// standard error) and switches its telemetry events off. Throws
// Ort::Exception when the runtime cannot create an environment.
Ort::Env make_private_env(const char* log_id);

}  // namespace vorn::ocr
