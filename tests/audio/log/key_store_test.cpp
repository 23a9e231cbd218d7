// The log key as a caller holds it: what a moved-from key reads, and what
// is left of a key's bytes once the key is gone.
#include "audio/log/key_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Every block freed in this program passes here; the one being watched is
// copied first, so a test sees what the freed storage still held.
std::atomic<const void*> g_watched{nullptr};
std::array<std::uint8_t, vorn::audio::WAL_KEY_BYTES> g_left{};
std::atomic<bool> g_freed{false};

void release(void* p) noexcept {
  if (p != nullptr && p == g_watched.load()) {
    std::memcpy(g_left.data(), p, g_left.size());
    g_watched = nullptr;
    g_freed = true;
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace vorn::audio {
namespace {

std::array<std::uint8_t, WAL_KEY_BYTES> pattern() {
  std::array<std::uint8_t, WAL_KEY_BYTES> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0xA0 + i);
  return out;
}

std::vector<std::uint8_t> read(const LogKey& key) {
  return {key.bytes().begin(), key.bytes().end()};
}

const std::vector<std::uint8_t> kZeros(WAL_KEY_BYTES, 0);

TEST(LogKey, MovedFromKeyReadsAsZerosAndTheBytesMoveAlong) {
  const auto bytes = pattern();
  LogKey first{LogKey::Bytes(bytes)};
  const std::uint8_t* storage = first.bytes().data();
  LogKey second(std::move(first));
  EXPECT_EQ(read(first), kZeros);  // NOLINT(bugprone-use-after-move): what the caller sees
  EXPECT_EQ(read(second), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(second.bytes().data(), storage);  // handed over, never copied

  LogKey third;
  third = std::move(second);
  EXPECT_EQ(read(second), kZeros);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(read(third), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(LogKey, ADefaultKeyReadsAsZeros) { EXPECT_EQ(read(LogKey()), kZeros); }

TEST(LogKey, TheBytesAreZeroWhenTheKeyIsGone) {
  const auto bytes = pattern();
  std::optional<LogKey> key(std::in_place, LogKey::Bytes(bytes));
  g_freed = false;
  g_watched = key->bytes().data();
  key.reset();
  ASSERT_TRUE(g_freed.load());
  EXPECT_EQ(std::vector<std::uint8_t>(g_left.begin(), g_left.end()), kZeros);
}

TEST(LogKey, TheBytesAreZeroWhenAMoveReplacesTheKey) {
  const auto bytes = pattern();
  LogKey old_key{LogKey::Bytes(bytes)};
  g_freed = false;
  g_watched = old_key.bytes().data();
  old_key = LogKey();
  ASSERT_TRUE(g_freed.load());
  EXPECT_EQ(std::vector<std::uint8_t>(g_left.begin(), g_left.end()), kZeros);
  EXPECT_EQ(read(old_key), kZeros);
}

}  // namespace
}  // namespace vorn::audio
