#include "voice_call/media/dtls/record_guard.hpp"

#include <openssl/obj_mac.h>

namespace voice_call::dtls {

std::size_t sealed_record_minimum(int cipher_nid) {
  switch (cipher_nid) {
    case NID_aes_128_gcm:
    case NID_aes_256_gcm: return 8 + 16;  // explicit nonce, tag (RFC 5288 3)
    case NID_chacha20_poly1305: return 16;  // tag only (RFC 7905 2)
    case NID_aes_128_cbc:
    case NID_aes_256_cbc: return 16 + 32;  // IV, then MAC and padding in whole blocks
    // Before the cipher is known nothing sealed can be genuine: the strictest.
    case NID_undef: return 16 + 32;
    default: return 16;  // the least of the above: never drops a genuine record
  }
}

bool has_short_sealed_record(std::span<const std::uint8_t> datagram, std::size_t minimum) {
  constexpr std::size_t header = 13;
  while (datagram.size() >= header) {
    const bool sealed = (datagram[3] | datagram[4]) != 0;  // epoch
    const std::size_t length = std::size_t{datagram[11]} << 8 | datagram[12];
    if (sealed && length > 0 && length < minimum) return true;
    if (datagram.size() - header < length) return false;
    datagram = datagram.subspan(header + length);
  }
  return false;
}

}  // namespace voice_call::dtls
