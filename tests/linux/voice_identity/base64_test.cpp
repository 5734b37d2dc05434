#include "voice_identity/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

using voice_identity::base64_decode;
using voice_identity::base64_encode;
using voice_identity::base64_encode_secret;

std::string encode(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

constexpr const char* invalid = "The text is not valid standard Base64.";

TEST(Base64, KnownVectorsRoundTrip) {
  // RFC 4648 section 10, plus bytes that need both "+" and "/".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encode(bytes), text);
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(base64_encode_secret(raw, bytes.size()).view(), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->view(), bytes);
  }
}

TEST(Base64, KeySizedInputs) {
  // A seed or public key is 32 bytes: 44 characters ending in one "=".
  const std::pair<std::size_t, std::string> cases[] = {{31, "=="}, {32, "="}, {33, ""}};
  for (const auto& [size, padding] : cases) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size);
    randombytes_buf(bytes.data(), bytes.size());
    const std::string text = base64_encode(bytes.data(), bytes.size());
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.substr(44 - padding.size()), padding);
    if (!padding.empty()) {
      EXPECT_NE(text[43 - padding.size()], '=');
    }
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    ASSERT_EQ(decoded->size(), size);
    EXPECT_EQ(std::vector<unsigned char>(decoded->data(), decoded->data() + size), bytes);
  }
}

TEST(Base64, RefusesAnythingButTheCanonicalText) {
  const char* cases[] = {
      "Zg",         // padding missing
      "Zg=",        // padding short
      "Zg===",      // padding too long
      "Zm8",        // padding missing
      "Zh==",       // stray low bits: would also decode to "f"
      "Zm9=",       // stray low bits: would also decode to "fo"
      "Z===",       // a lone character
      "=",
      "Zm9v=",      // padding after a complete group
      "Zm9vYmFy====",
      "Zm-v",       // URL-safe alphabet
      "Zm_v",
      " Zm9v",      // white space is the caller's business
      "Zm9v\n",
      "Zm 9v",
      "Zm9v!",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.message(), invalid);
  }
  // A NUL inside the text itself.
  auto decoded = base64_decode(std::string_view("Zm9v\0\0\0\0", 8));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.message(), invalid);
}

}  // namespace
