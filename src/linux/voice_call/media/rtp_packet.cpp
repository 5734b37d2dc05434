/*
 * Converts between RTP fields and their big-endian wire bytes. build_rtp writes the fixed header
 * followed by the payload, while parse_rtp moves a start and an end offset inwards over the
 * optional parts and copies what remains. Each offset is checked against the packet's size before
 * bytes behind it are read.
 */
#include "voice_call/media/rtp_packet.hpp"

namespace voice_call {

namespace {
constexpr std::size_t fixed_header_bytes = 12;

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
  // Each byte is widened first: shifting a promoted int by 24 could reach its sign bit.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
}  // namespace

std::vector<std::uint8_t> build_rtp(std::uint8_t payload_type, std::uint16_t sequence,
                                    std::uint32_t timestamp, std::uint32_t ssrc,
                                    std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet;
  packet.reserve(fixed_header_bytes + payload.size());
  packet.push_back(0x80);  // version 2; padding, extension, CSRC count 0
  packet.push_back(payload_type & 0x7f);  // marker 0
  packet.push_back(static_cast<std::uint8_t>(sequence >> 8));
  packet.push_back(static_cast<std::uint8_t>(sequence));
  for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(timestamp >> shift));
  for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(ssrc >> shift));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < fixed_header_bytes) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  if ((p[0] >> 6) != 2) return std::nullopt;
  const bool padding = p[0] & 0x20;
  const bool extension = p[0] & 0x10;
  // The low four bits count 4-byte CSRCs: a first byte of 0x82 puts start at 12 + 8 = 20.
  std::size_t start = fixed_header_bytes + 4 * std::size_t{p[0] & 0x0fu};
  std::size_t end = bytes.size();
  if (start > end) return std::nullopt;
  if (extension) {
    if (start + 4 > end) return std::nullopt;
    // The length field counts 32-bit words after the extension's own 4 bytes, so a length of 1
    // moves start by 8.
    start += 4 + 4 * std::size_t{read16(p + start + 2)};
    if (start > end) return std::nullopt;
  }
  if (padding) {
    std::size_t pad = p[end - 1];
    // The last byte counts itself as padding, so zero is malformed. Padding may fill all that is
    // left, which gives an empty payload.
    if (pad == 0 || pad > end - start) return std::nullopt;
    end -= pad;
  }
  RtpPacket packet;
  packet.marker = p[1] & 0x80;
  packet.payload_type = p[1] & 0x7f;
  packet.sequence = read16(p + 2);
  packet.timestamp = read32(p + 4);
  packet.ssrc = read32(p + 8);
  packet.payload.assign(p + start, p + end);
  return packet;
}

}  // namespace voice_call
