/*
 * Pulls lines from a LineReader until it reports end, a read error or invalid UTF-8, trimming each
 * line and passing non-empty ones to on_line. Both guards watch the same string: the inner one
 * wipes each line when its iteration ends, and the outer one covers what remains when the loop
 * returns or throws.
 */
#include "common/line_loop.h"

#include "common/utf8.h"
#include "common/wipe.h"

namespace vorn {

namespace {

// Wipes the line however its handling ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& line) : line_(line) {}
  ~WipeOnExit() { wipe(line_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& line_;
};

}  // namespace

LoopEnd run_line_loop(LineReader& reader, const LineHandlers& handlers) {
  std::string line;
  WipeOnExit last(line);  // a line the reader refused still holds its bytes
  for (;;) {
    switch (reader.next(line)) {
      case LineStatus::Line: {
        WipeOnExit wiped(line);
        const std::string_view trimmed = trim_unicode_ws(line);
        // A blank line never reaches on_line, but the inner guard still wipes it.
        if (!trimmed.empty() && handlers.on_line(trimmed) == LineAction::Stop) return LoopEnd::Stopped;
        break;
      }
      case LineStatus::TooLong:
        handlers.on_too_long(reader.too_long_message());
        break;
      case LineStatus::End:
        return LoopEnd::InputEnded;
      case LineStatus::ReadError:
        return LoopEnd::ReadError;
      case LineStatus::InvalidUtf8:
        return LoopEnd::InvalidUtf8;
    }
  }
}

}  // namespace vorn
