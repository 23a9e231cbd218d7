#include "audio/log/key_store.h"

#include <sys/mman.h>

#include <algorithm>

#include "common/wipe.h"

namespace vorn::audio {

LogKey::LogKey() : storage_(new Storage) {
  // Keeps the key out of swap where allowed; without the privilege it still works.
  (void)::mlock(storage_->bytes, WAL_KEY_BYTES);
}

LogKey::LogKey(Bytes bytes) : LogKey() { std::copy(bytes.begin(), bytes.end(), storage_->bytes); }

LogKey::Bytes LogKey::bytes() const {
  static constexpr std::uint8_t kZeros[WAL_KEY_BYTES] = {};
  return Bytes(storage_ ? storage_->bytes : kZeros, WAL_KEY_BYTES);
}

void LogKey::Release::operator()(Storage* s) const {
  vorn::wipe(s->bytes, WAL_KEY_BYTES);
  (void)::munlock(s->bytes, WAL_KEY_BYTES);
  delete s;
}

}  // namespace vorn::audio
