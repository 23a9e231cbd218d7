// The host's walKey text, read the lenient way it has always been read.
#include "audio/protocol/key_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vorn::audio {
namespace {

// base64 of the bytes 0, 1, ..., 31 and of 0, 1, ..., 32.
const std::string kKey32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// This 44-digit text has no padding and decodes to 33 bytes, which triggers the length message
// rather than a format error.
const std::string kKey33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";

using KeyBytes = std::array<std::uint8_t, WAL_KEY_BYTES>;

// The expected key: byte i holds the value i, the bytes that kKey32 encodes.
KeyBytes counting_key() {
  KeyBytes k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// Copies the key's bytes into a fixed array so whole keys can be compared with EXPECT_EQ.
KeyBytes bytes_of(const LogKey& key) {
  KeyBytes k{};
  std::copy(key.bytes().begin(), key.bytes().end(), k.begin());
  return k;
}

// name becomes the generated test's name through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct KeyCase {
  std::string name;
  std::string text;
  std::string error;  // empty: decodes to counting_key()
};

class WalKeyTexts : public ::testing::TestWithParam<KeyCase> {};

// For a good text only the bytes are checked. For a bad one, the error text must match the
// expected message character for character.
TEST_P(WalKeyTexts, DecodeToTheKeyOrTheExactMessage) {
  auto key = decode_wal_key(GetParam().text);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(bytes_of(*key), counting_key());
  } else {
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), GetParam().error);
  }
}

// The message for any character that is not in the standard alphabet, not '=' and not a line
// break: a space, a tab, the URL-safe '-' and '_', and non-ASCII bytes all get it.
const std::string kNotBase64 = "walKey 不是合法的 base64";

// '=' is dropped wherever it appears and CR and LF are removed, and only then is the length
// counted in decoded bytes. 42 digits are 252 bits, so 31 whole bytes; 43 digits are 258 bits, so
// 32 bytes; text made only of padding gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalKeyTexts,
    ::testing::Values(
        KeyCase{"Standard44CharsWithPadding", kKey32, ""},
        KeyCase{"WithoutPadding", kKey32.substr(0, 43), ""},
        KeyCase{"EqualsSignsAnywhere", "=AAEC==AwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8===", ""},
        KeyCase{"LineBreaksAnywhere", "AAECAwQFBgcICQoL\r\nDA0ODxAREhMUFRYX\nGBkaGxwdHh8=\n", ""},
        KeyCase{"SpaceInside", "AAECAwQFBgcICQoL DA0ODxAREhMUFRYXGBkaGxwdHh8=", kNotBase64},
        KeyCase{"TabInside", "AAECAwQFBgcICQoL\tDA0ODxAREhMUFRYXGBkaGxwdHh8=", kNotBase64},
        KeyCase{"UrlSafeMinus", "-AECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", kNotBase64},
        KeyCase{"UrlSafeUnderscore", "_AECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", kNotBase64},
        KeyCase{"NonAscii", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\xc3\xa9", kNotBase64},
        KeyCase{"ThirtyThreeBytes", kKey33, "walKey 必须是 32 字节，实际 33 字节"},
        KeyCase{"Empty", "", "walKey 必须是 32 字节，实际 0 字节"},
        KeyCase{"OnlyPadding", "====\r\n", "walKey 必须是 32 字节，实际 0 字节"},
        KeyCase{"OneDigitShort", kKey32.substr(0, 42), "walKey 必须是 32 字节，实际 31 字节"}),
    [](const auto& info) { return info.param.name; });

TEST(WalKey, LeftoverBitsAtTheEndAreNotChecked) {
  // The last digit carries 2 bits beyond the 32 bytes: "8" sets them to
  // 00, "9" and "/" to 01 and 11.
  for (const char* last : {"9", "/"}) {
    // Only the upper four bits of the 43rd digit land in byte 31. "9" and "/" share those bits
    // with "8", so all three decode to the same key.
    auto key = decode_wal_key(kKey32.substr(0, 42) + last);
    ASSERT_TRUE(key.ok()) << last;
    EXPECT_EQ(bytes_of(*key), counting_key()) << last;
  }
}

TEST(WalKey, AMovedFromKeyHoldsOnlyZeros) {
  auto key = decode_wal_key(kKey32);
  ASSERT_TRUE(key.ok());
  LogKey moved(std::move(*key));
  EXPECT_EQ(bytes_of(moved), counting_key());
  // Moving the key out leaves the source with all-zero bytes, so the moved-from key holds none of
  // the key's bytes.
  EXPECT_EQ(bytes_of(*key), KeyBytes{});
}

}  // namespace
}  // namespace vorn::audio
