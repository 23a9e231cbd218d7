// The input loop of both programs: every line of standard input, framed by
// a LineReader, trimmed and handed to the program, until the input ends.
//
// Per line: a line over the reader's limit is reported once through
// `on_too_long` (with the reader's message, which names the limit) and
// reading goes on; a line that is empty after trimming Unicode White_Space
// from both ends is skipped without a word; any other line goes, trimmed, to
// `on_line`. Framing (the line feed, one carriage return before it, a last
// line without a line feed, the limit) is the LineReader's.
//
// The loop ends without a report at the end of input (a closed descriptor
// and the reader's wake descriptor count as that), on a read error, on a line
// that is not valid UTF-8 (lines after it are never read), or when `on_line`
// asks to stop. Each line is wiped once handled or skipped, since a line may
// carry a key.
//
// Threading: runs on the calling thread and calls the handlers there, one
// line at a time: a line is handled completely before the next is read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/line_reader.h"

namespace vorn {

// What the program wants after a line.
enum class LineAction {
  Continue,  // read the next line
  Stop,      // end the loop; nothing more is read
};

// Why the loop ended.
enum class LoopEnd {
  InputEnded,   // end of input, a closed descriptor, or woken
  Stopped,      // `on_line` returned Stop
  ReadError,    // a read failed
  InvalidUtf8,  // a line was not valid UTF-8
};

struct LineHandlers {
  // A non-empty, trimmed line; the view dies when the call returns.
  std::function<LineAction(std::string_view line)> on_line;
  // A too-long line was skipped; `message` is the reader's
  // too_long_message().
  std::function<void(const std::string& message)> on_too_long;
};

// Runs the loop over `reader` until it ends. Both handlers must be set.
// Exceptions from the handlers (or memory exhaustion in the reader) pass
// through; the line at hand is wiped all the same.
LoopEnd run_line_loop(LineReader& reader, const LineHandlers& handlers);

}  // namespace vorn
