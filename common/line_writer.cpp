/*
 * Writes one line-terminated text under the stream lock, flushing before unlocking.
 */
#include "common/line_writer.h"

namespace vorn {

void write_line(std::FILE* out, std::string line) {
  line.push_back('\n');
  flockfile(out);
  (void)std::fwrite(line.data(), 1, line.size(), out);
  (void)std::fflush(out);
  funlockfile(out);
}

}  // namespace vorn
