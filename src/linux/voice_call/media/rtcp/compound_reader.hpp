// Reads an RTCP compound packet from the peer (after SRTCP unprotection): the
// NTP time of its SR (for our LSR/DLSR), the round trip from a report block
// about us (RFC 3550 6.4.1), and whether it says BYE.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "voice_call/media/rtcp/ntp_clock.hpp"

namespace voice_call::rtcp {

// A report block the peer sent about one of our sources.
struct ReportBlock {
  std::uint8_t fraction_lost = 0;
  std::int32_t cumulative_lost = 0;
  std::uint32_t extended_highest_seq = 0, jitter = 0, last_sr = 0, delay_since_last_sr = 0;
  bool operator==(const ReportBlock&) const = default;
};

struct Received {
  std::optional<std::uint64_t> sender_ntp;              // the SR's NTP timestamp
  std::optional<std::chrono::microseconds> round_trip;  // from about_us, when it has an LSR
  bool bye = false;
  std::optional<std::uint32_t> sender_ssrc;  // of the first SR or RR
  std::optional<ReportBlock> about_us;       // the first block whose SSRC is ours
};

// Structural faults (version, lengths, counts that do not fit) give nullopt;
// packet types we do not read (SDES, APP, feedback, XR) are skipped. `now` is
// the arrival time on `clock`, the clock whose NTP our SRs carried.
std::optional<Received> read_compound(std::span<const std::uint8_t> packet,
                                      std::uint32_t own_ssrc,
                                      std::chrono::steady_clock::time_point now,
                                      const NtpClock& clock);

}  // namespace voice_call::rtcp
