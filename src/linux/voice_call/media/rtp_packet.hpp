// RTP packets (RFC 3550) as the media tasks build and read them: a fixed
// 12-byte header, no CSRCs, no header extension of our own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace voice_call {

struct RtpPacket {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::vector<std::uint8_t> payload;
  bool operator==(const RtpPacket&) const = default;
};

// Version 2, no padding, no extension, no CSRCs.
std::vector<std::uint8_t> build_rtp(std::uint8_t payload_type, std::uint16_t sequence,
                                    std::uint32_t timestamp, std::uint32_t ssrc,
                                    std::span<const std::uint8_t> payload);

// None when the bytes are not a well-formed version-2 RTP packet. CSRCs, a
// header extension (such as one the sender's stack added) and padding are
// skipped; the payload is what is left.
std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> bytes);

}  // namespace voice_call
