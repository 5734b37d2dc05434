#include "voice_identity/base64.hpp"

#include <sodium.h>

namespace voice_identity {

namespace {
constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
constexpr const char* invalid_text = "The text is not valid standard Base64.";
}  // namespace

std::string base64_encode(const unsigned char* bytes, std::size_t n) {
  std::string text(sodium_base64_ENCODED_LEN(n, variant), '\0');  // includes the terminator
  sodium_bin2base64(text.data(), text.size(), bytes, n, variant);
  text.pop_back();
  return text;
}

platform::SecureBuffer base64_encode_secret(const unsigned char* bytes, std::size_t n) {
  const std::size_t with_terminator = sodium_base64_ENCODED_LEN(n, variant);
  platform::SecureBuffer text(with_terminator);
  sodium_bin2base64(reinterpret_cast<char*>(text.data()), with_terminator, bytes, n, variant);
  text.resize(with_terminator - 1);
  return text;
}

platform::Result<platform::SecureBuffer> base64_decode(std::string_view text) {
  if (text.empty()) return platform::SecureBuffer();
  platform::SecureBuffer bytes(text.size() / 4 * 3 + 3);
  std::size_t decoded = 0;
  // No end pointer: anything after the last valid group is an error.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded,
                        nullptr, variant) != 0) {
    return platform::error(invalid_text);
  }
  bytes.resize(decoded);
  // Only one text encodes given bytes: refuse missing or extra padding and
  // stray low bits, which the decoder alone may let through.
  const platform::SecureBuffer again = base64_encode_secret(bytes.data(), bytes.size());
  if (again.view() != text) return platform::error(invalid_text);
  return bytes;
}

}  // namespace voice_identity
