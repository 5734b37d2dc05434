// What a datagram on the call's one ICE component carries, told from its
// first two bytes (RFC 7983; RTCP inside the RTP range as RFC 5761 muxes it).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace voice_call::dtls {

enum class PacketKind { stun, dtls, rtp, rtcp, unknown };
std::string_view packet_kind_name(PacketKind kind);

// First byte 0-3 STUN, 20-63 DTLS, 128-191 RTP or RTCP: RTCP when the second
// byte (an RTP marker and payload type) is 192-223, i.e. an RTCP packet type
// from SR (200) to XR (207) or one reserved near them. Anything else (ZRTP,
// TURN channel data, empty) is unknown.
PacketKind classify(std::span<const std::uint8_t> datagram);

}  // namespace voice_call::dtls
