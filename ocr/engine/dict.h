// Recognition dictionary files: reading one into its entries, in file order.
// What a recogniser makes of the entries is its Vocab (vocab.h).
//
// Threading: load_dictionary runs once per dictionary at start-up; it keeps
// no state and may run on any thread.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace vorn::ocr {

// Reads a UTF-8 dictionary file: split at every "\n", one trailing "\r"
// dropped per piece, one final empty piece dropped, everything else kept as
// an entry (empty, blank, duplicate, BOM and all).
// Fails with "读词表 {} 失败：{}" (path, reason) when the file cannot be read
// or is not valid UTF-8, and with "词表 {} 是空的" when no entry is left.
Result<std::vector<std::string>> load_dictionary(const std::string& path);

}  // namespace vorn::ocr
