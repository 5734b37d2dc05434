// Our RTCP compound packets (RFC 3550 6.1): an SR when we have sent, else an
// RR, with at most one report block (one remote source), then SDES CNAME;
// BYE at the end of the call. Plain bytes, before SRTCP protection.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace voice_call::rtcp {

struct SenderStats {
  std::uint32_t ssrc;
  std::uint32_t packets, octets;  // payload octets, RFC 3550 6.4.1
  std::uint32_t rtp_timestamp;    // the RTP time of `ntp`
  std::uint64_t ntp;
};

// Of the one remote source, as a report block carries it.
struct ReceptionStats {
  std::uint32_t ssrc;
  std::uint8_t fraction_lost;
  std::int32_t cumulative_lost;  // 24-bit signed on the wire (clamped)
  std::uint32_t extended_highest_seq, jitter, last_sr, delay_since_last_sr;
  bool operator==(const ReceptionStats&) const = default;
};

// An SR (with one report block when `reception` is given) or, when `sender`
// is none, an RR; then an SDES chunk with `cname` (cut to 255 bytes).
// `own_ssrc` is written as the SR's or RR's and the chunk's SSRC (a sender's own
// `ssrc` is expected to be the same).
std::vector<std::uint8_t> compound_report(const std::optional<SenderStats>& sender,
                                          std::uint32_t own_ssrc,
                                          const std::optional<ReceptionStats>& reception,
                                          std::string_view cname);

// The same compound with a BYE for `own_ssrc` at its end (RFC 3550 6.6: a BYE
// still travels in a compound that starts with SR or RR).
std::vector<std::uint8_t> closing_report(const std::optional<SenderStats>& sender,
                                         std::uint32_t own_ssrc,
                                         const std::optional<ReceptionStats>& reception,
                                         std::string_view cname);

}  // namespace voice_call::rtcp
