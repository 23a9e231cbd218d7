// Recognition dictionaries: reading a dictionary file into its entries, and
// the vocabulary a recogniser carries (entries plus an optional space class).
//
// Threading: load_dictionary runs once per dictionary at start-up; a Vocab is
// never changed after it is built and may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace vorn::ocr {

// Class 0 is the CTC blank; class k (1 <= k < classes()) emits entries[k - 1].
struct Vocab {
  // Dictionary entries in file order, then " " when has_space.
  std::vector<std::string> entries;
  // Number of dictionary entries (entries without the space), at least 1.
  std::uint64_t base_len = 0;
  // The network has one class beyond blank + dictionary, and it is the space.
  bool has_space = false;

  // V: the network's class count, blank included.
  std::uint64_t classes() const { return entries.size() + 1; }
};

// Builds a Vocab from a dictionary (taken over) once the network's class
// count has told whether it carries the extra space class.
// Precondition: dictionary is not empty.
Vocab make_vocab(std::vector<std::string> dictionary, bool has_space);

// Reads a UTF-8 dictionary file: split at every "\n", one trailing "\r"
// dropped per piece, one final empty piece dropped, everything else kept as
// an entry (empty, blank, duplicate, BOM and all).
// Fails with "读词表 {} 失败：{}" (path, reason) when the file cannot be read
// or is not valid UTF-8, and with "词表 {} 是空的" when no entry is left.
Result<std::vector<std::string>> load_dictionary(const std::string& path);

}  // namespace vorn::ocr
