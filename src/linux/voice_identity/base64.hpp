// Standard Base64 (RFC 4648: "A-Z a-z 0-9 + /", "=" padding) for the public key
// in the binding file and the key seed kept in the keyring.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secure_buffer.hpp"

namespace voice_identity {

std::string base64_encode(const unsigned char* bytes, std::size_t n);
// The same for secret bytes: the text lives in a buffer that is wiped when released.
platform::SecureBuffer base64_encode_secret(const unsigned char* bytes, std::size_t n);
// Decodes standard Base64 with canonical padding required, into a buffer that
// is wiped when released.
platform::Result<platform::SecureBuffer> base64_decode(std::string_view text);

}  // namespace voice_identity
