// Base64 as the identity code reads it (voice_identity::base64_decode: the
// key seed from the keyring, the public key of the binding) and writes it.
//
// Input: one byte of mode, then the text (or bytes). Mode 0: the rest is
// text to decode; mode 1: the rest is bytes to encode and decode back.
//
// Checks (base64.hpp): decoding agrees with a reference decoder of canonical
// standard Base64 (RFC 4648 alphabet, length a multiple of four, "=" only as
// the padding of the last group, unused low bits zero): both accept or both
// refuse, with the same bytes; what is accepted encodes back to the same
// text; any bytes encode (base64_encode and base64_encode_secret alike) to
// text that decodes back to them.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "voice_identity/base64.hpp"

namespace {

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> reference_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t g = 0; g < text.size(); g += 4) {
    const bool last = g + 4 == text.size();
    int pad = 0;
    if (last && text[g + 3] == '=') pad = text[g + 2] == '=' ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = value_of(text[g + k]);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad == 2) {
      if ((v[1] & 0x0F) != 0) return std::nullopt;
    } else {
      out += static_cast<char>((n >> 8) & 0xFF);
      if (pad == 1) {
        if ((v[2] & 0x03) != 0) return std::nullopt;
      } else {
        out += static_cast<char>(n & 0xFF);
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  if ((data[0] & 1) == 0) {
    auto decoded = voice_identity::base64_decode(rest);
    auto expected = reference_decode(rest);
    FUZZ_CHECK(decoded.ok() == expected.has_value());
    if (!decoded) {
      FUZZ_CHECK(decoded.message() == "The text is not valid standard Base64.");
      return 0;
    }
    FUZZ_CHECK(decoded->view() == *expected);
    FUZZ_CHECK(voice_identity::base64_encode(decoded->data(), decoded->size()) == rest);
    return 0;
  }

  const auto* bytes = reinterpret_cast<const unsigned char*>(rest.data());
  const std::string text = voice_identity::base64_encode(bytes, rest.size());
  FUZZ_CHECK(text.size() == (rest.size() + 2) / 3 * 4);
  FUZZ_CHECK(voice_identity::base64_encode_secret(bytes, rest.size()).view() == text);
  FUZZ_CHECK(reference_decode(text) == std::string(rest));
  auto back = voice_identity::base64_decode(text);
  FUZZ_CHECK(back && back->view() == rest);
  return 0;
}
