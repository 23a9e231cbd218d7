// Writing one protocol line to a stream that several threads may share.
#pragma once

#include <cstdio>
#include <string>

namespace vorn {

// Appends a line feed to `line` and writes it with a single fwrite under the
// stream's lock, then flushes, so lines from different threads never
// interleave. Write and flush failures are ignored: the line is lost.
void write_line(std::FILE* out, std::string line);

}  // namespace vorn
