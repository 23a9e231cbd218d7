#include "ocr/runtime/runtime_env.h"

#include <cstdlib>

namespace vorn::ocr {

namespace {

void drop_log(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

}  // namespace

Ort::Env make_private_env(const char* log_id) {
  // The runtime reads this when its first environment starts its telemetry
  // provider, so it must be in place before that; overwrite whatever the
  // caller had.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  Ort::Env env{ORT_LOGGING_LEVEL_FATAL, log_id, drop_log, nullptr};
  env.DisableTelemetryEvents();
  return env;
}

}  // namespace vorn::ocr
