// The OCR service's wire protocol: requests read from standard input and
// events written to standard output, one compact JSON object per line.
//
// The codes of "error" events are in ocr/messages.h.
//
// Only the request loop's thread parses requests and writes events.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "ocr/engine/verdict.h"
#include "ocr/messages.h"

namespace vorn::ocr {

struct Recognition;

struct Request {
  enum class Op { Recognize, Unload, Ping, Shutdown };
  Op op = Op::Ping;
  std::string id;
  std::string path;  // Recognize only, exactly as received after unescaping
};

// Parses one trimmed, non-empty input line. The error is the reader's fault
// text: with " at line 1 column N" for faults found while reading the JSON
// text and the op, bare for faults of the op's fields.
Result<Request> parse_request(std::string_view line);

struct ServiceEvent {
  struct Ready {
    std::uint32_t version = 1;
    std::uint64_t rec_vocab = 0;
    bool korean = false;
  };
  struct Result {
    std::string id;
    std::vector<Block> blocks;
    std::uint64_t det_n = 0;
    float ink_ratio = 0.0f;
    std::optional<CloudReason> reason;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct Pong {
    std::string id;
  };
  struct Error {
    std::optional<std::string> id;  // only for "recognize_failed"
    std::string code;
    std::string message;
  };
  std::variant<Ready, Result, Pong, Error> kind;
};

// The event's compact JSON text, without the line feed.
std::string serialize_event(const ServiceEvent& event);

// Builds the result event; the blocks are moved out of `recognition`.
ServiceEvent result_event(std::string id, Recognition&& recognition);

// An error event; a message that is not valid UTF-8 has each invalid
// sequence replaced by U+FFFD.
ServiceEvent error_event(std::string_view code, std::string message, std::optional<std::string> id = {});

// Writes the event and a line feed with one write under the stream's lock,
// then flushes. Write and flush failures are ignored: a host that closed the
// pipe loses the event and the service goes on.
void emit_event(std::FILE* out, const ServiceEvent& event);

}  // namespace vorn::ocr
