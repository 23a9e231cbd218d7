// Wiping memory that held secrets (a log key, a request line that carried
// one), so the bytes do not linger in freed storage.
//
// Threading: plain functions; the caller owns the memory.
#pragma once

#include <cstddef>
#include <string>

namespace vorn {

// Overwrites `n` bytes at `p` with zeros in a way the compiler keeps.
void wipe(void* p, std::size_t n);
// Zeros the text's bytes and empties it.
void wipe(std::string& s);

}  // namespace vorn
