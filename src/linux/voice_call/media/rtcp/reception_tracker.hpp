// What we know of the remote source for the report block of our next SR/RR:
// sequence cycles and loss (RFC 3550 A.1, A.3), interarrival jitter (A.8) at
// Opus's 48 kHz RTP clock, and the peer's last SR for LSR/DLSR.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "voice_call/media/rtcp/report.hpp"

namespace voice_call::rtcp {

class ReceptionTracker {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // Every RTP packet of the remote source that was authenticated, in arrival order.
  void on_packet(std::uint16_t seq, std::uint32_t rtp_ts, time_point arrival);
  // The NTP timestamp of an SR the peer sent (Received::sender_ntp).
  void on_sender_report(std::uint64_t ntp, time_point arrival);

  bool has_packets() const { return started_; }
  // The report block as of `now`; also starts the next interval of
  // fraction_lost. Before the first packet all counts are zero.
  ReceptionStats report(std::uint32_t remote_ssrc, time_point now);

 private:
  bool started_ = false;
  std::uint16_t max_seq_ = 0;
  std::uint32_t cycles_ = 0;  // count of sequence wraps, times 65536
  std::uint32_t base_seq_ = 0;
  std::uint32_t bad_seq_ = 0;
  std::uint32_t received_ = 0;
  std::uint32_t expected_prior_ = 0, received_prior_ = 0;
  time_point first_arrival_{};
  bool transit_known_ = false;
  std::uint32_t last_transit_ = 0;  // arrival minus RTP time, in RTP units (wraps)
  std::uint32_t jitter_q4_ = 0;  // jitter times 16 (A.8's integer form)
  std::optional<std::uint32_t> last_sr_;
  time_point last_sr_arrival_{};
};

}  // namespace voice_call::rtcp
