#include "audio/log/key_store.h"

#include <openssl/crypto.h>

namespace vorn::audio {

void wipe(void* p, std::size_t n) {
  if (n != 0) OPENSSL_cleanse(p, n);
}

void wipe(std::string& s) {
  wipe(s.data(), s.size());
  s.clear();
}

LogKey& LogKey::operator=(LogKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    wipe(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

}  // namespace vorn::audio
