// The vorn-ocr-core program: command line, loading and checking the
// networks, the ready event, and the request loop over standard input.
//
// Everything runs on the calling thread; requests are handled strictly one
// after the other. Nothing is written to standard error.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace vorn::ocr {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_BAD_ARGS = 2;
inline constexpr int EXIT_MODELS_UNAVAILABLE = 3;

// The models directory named by the command line (program name included in
// `args`), or the "bad_args" message.
Result<std::string> models_dir_from_args(const std::vector<std::string>& args);

// The whole life of the process after the standard streams are set up:
// returns the exit status.
int service_main(const std::vector<std::string>& args);

}  // namespace vorn::ocr
