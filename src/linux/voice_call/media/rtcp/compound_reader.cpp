#include "voice_call/media/rtcp/compound_reader.hpp"

#include "voice_call/media/rtcp/bytes.hpp"

namespace voice_call::rtcp {

namespace {

constexpr std::uint8_t sender_report = 200, receiver_report = 201, goodbye = 203;
constexpr std::size_t block_size = 24;

ReportBlock block_at(std::span<const std::uint8_t> b) {
  ReportBlock r;
  r.fraction_lost = b[4];
  // Cumulative loss is a 24-bit signed number.
  const std::uint32_t lost = get32(b, 4) & 0xFFFFFF;
  r.cumulative_lost = static_cast<std::int32_t>(lost ^ 0x800000) - 0x800000;
  r.extended_highest_seq = get32(b, 8);
  r.jitter = get32(b, 12);
  r.last_sr = get32(b, 16);
  r.delay_since_last_sr = get32(b, 20);
  return r;
}

// The report blocks after an SR's or RR's fixed part; false when they do not fit.
bool read_blocks(std::span<const std::uint8_t> body, std::size_t fixed, unsigned count,
                 std::uint32_t own_ssrc, Received& out) {
  if (body.size() < fixed + count * block_size) return false;
  for (unsigned i = 0; i < count; ++i) {
    const auto block = body.subspan(fixed + i * block_size, block_size);
    if (!out.about_us && get32(block, 0) == own_ssrc) out.about_us = block_at(block);
  }
  return true;
}

}  // namespace

std::optional<Received> read_compound(std::span<const std::uint8_t> packet,
                                      std::uint32_t own_ssrc,
                                      std::chrono::steady_clock::time_point now,
                                      const NtpClock& clock) {
  if (packet.empty()) return std::nullopt;
  Received out;
  for (std::size_t at = 0; at < packet.size();) {
    const auto rest = packet.subspan(at);
    if (rest.size() < 4 || rest[0] >> 6 != 2) return std::nullopt;
    const std::size_t length = ((std::size_t{rest[2]} << 8 | rest[3]) + 1) * 4;
    if (length > rest.size()) return std::nullopt;
    auto body = rest.subspan(4, length - 4);
    if (rest[0] & 0x20) {
      // Padding only ends the last packet of a compound (RFC 3550 A.2).
      const std::size_t padding = rest[length - 1];
      if (length != rest.size() || padding == 0 || padding > body.size()) return std::nullopt;
      body = body.first(body.size() - padding);
    }
    const unsigned count = rest[0] & 0x1F;
    switch (rest[1]) {
      case sender_report:
        if (body.size() < 24) return std::nullopt;
        if (!out.sender_ssrc) out.sender_ssrc = get32(body, 0);
        if (!out.sender_ntp)
          out.sender_ntp = std::uint64_t{get32(body, 4)} << 32 | get32(body, 8);
        if (!read_blocks(body, 24, count, own_ssrc, out)) return std::nullopt;
        break;
      case receiver_report:
        if (body.size() < 4) return std::nullopt;
        if (!out.sender_ssrc) out.sender_ssrc = get32(body, 0);
        if (!read_blocks(body, 4, count, own_ssrc, out)) return std::nullopt;
        break;
      case goodbye:
        if (body.size() < count * 4u) return std::nullopt;
        out.bye = true;
        break;
      default:  // SDES, APP, feedback, XR: nothing we act on
        break;
    }
    at += length;
  }
  if (out.about_us && out.about_us->last_sr != 0) {
    // RFC 3550 6.4.1: arrival minus LSR minus DLSR, in 1/65536 s; a peer
    // whose numbers put its report before our SR gives no round trip.
    const std::uint32_t arrival = ntp_middle(clock.ntp(now));
    const auto since_sr = static_cast<std::int32_t>(arrival - out.about_us->last_sr);
    if (since_sr >= 0 && static_cast<std::uint32_t>(since_sr) >= out.about_us->delay_since_last_sr) {
      const std::uint64_t units = static_cast<std::uint32_t>(since_sr) - out.about_us->delay_since_last_sr;
      out.round_trip = std::chrono::microseconds(static_cast<std::int64_t>(units * 1'000'000 / 65536));
    }
  }
  return out;
}

}  // namespace voice_call::rtcp
