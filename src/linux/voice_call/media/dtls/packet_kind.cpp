/*
 * Sorts datagrams by fixed byte ranges, looking at a second byte only where RTP and RTCP share the
 * first.
 */
#include "voice_call/media/dtls/packet_kind.hpp"

namespace voice_call::dtls {

std::string_view packet_kind_name(PacketKind kind) {
  switch (kind) {
    case PacketKind::stun: return "stun";
    case PacketKind::dtls: return "dtls";
    case PacketKind::rtp: return "rtp";
    case PacketKind::rtcp: return "rtcp";
    case PacketKind::unknown: return "unknown";
  }
  return "unknown";
}

PacketKind classify(std::span<const std::uint8_t> datagram) {
  if (datagram.empty()) return PacketKind::unknown;
  const std::uint8_t first = datagram[0];
  if (first <= 3) return PacketKind::stun;
  if (first >= 20 && first <= 63) return PacketKind::dtls;
  if (first >= 128 && first <= 191) {
    // Neither an RTP nor an RTCP header fits in one byte.
    if (datagram.size() < 2) return PacketKind::unknown;
    const std::uint8_t second = datagram[1];
    // Payload type 111 reads as 111, or 239 with the marker bit, both outside the range, so RTP; a
    // sender report's 200 is RTCP.
    return second >= 192 && second <= 223 ? PacketKind::rtcp : PacketKind::rtp;
  }
  return PacketKind::unknown;
}

}  // namespace voice_call::dtls
