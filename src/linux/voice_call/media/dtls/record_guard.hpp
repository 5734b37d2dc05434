// Records too short to be sealed, dropped before OpenSSL sees them. OpenSSL
// 3.0 ends a DTLS association over AES-GCM with an internal error alert when
// an encrypted record is shorter than its explicit nonce and tag (1 to 23
// bytes), though DTLS must ignore a record it cannot open: anyone able to
// send one datagram to our port could otherwise end the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace voice_call::dtls {

// The shortest body an encrypted record of the cipher can have (its explicit
// nonce, tag or IV and MAC). NID_undef: no cipher negotiated yet.
std::size_t sealed_record_minimum(int cipher_nid);

// Whether any record of a later epoch than 0 has a body of 1 to minimum - 1
// bytes. A malformed datagram is left to OpenSSL, which drops it.
bool has_short_sealed_record(std::span<const std::uint8_t> datagram, std::size_t minimum);

}  // namespace voice_call::dtls
