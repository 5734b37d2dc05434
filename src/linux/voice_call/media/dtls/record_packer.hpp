// DTLS records as OpenSSL wrote them to its memory BIO, packed into datagrams
// that stay within the path's MTU (RFC 6347 4.1.1: a record never spans two
// datagrams, several may share one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voice_call::dtls {

// 1200 bytes of UDP payload pass every path WebRTC meets, TURN's framing
// and IPv6 included; browsers send DTLS within the same size.
inline constexpr std::size_t datagram_limit = 1200;

// Splits `bytes` at record boundaries (13-byte header, length in its last two
// bytes) and packs whole records into datagrams of at most `limit` bytes; a
// record longer than `limit` goes alone. Trailing bytes that do not form a
// whole record are packed as if they were one.
std::vector<std::vector<std::uint8_t>> pack_records(std::span<const std::uint8_t> bytes,
                                                    std::size_t limit = datagram_limit);

}  // namespace voice_call::dtls
