// Wall-clock NTP timestamps (RFC 3550 4: seconds since 1900 in the high 32
// bits, the fraction in the low 32) for points of the steady clock, so that
// the SR we send and the round trip we read later use one time line.
#pragma once

#include <chrono>
#include <cstdint>

namespace voice_call::rtcp {

class NtpClock {
 public:
  // Anchored at the system clock now.
  NtpClock();
  // Anchored by hand: `origin` is `origin_ntp` (tests, replays).
  NtpClock(std::chrono::steady_clock::time_point origin, std::uint64_t origin_ntp);

  std::uint64_t ntp(std::chrono::steady_clock::time_point at) const;

 private:
  std::chrono::steady_clock::time_point origin_;
  std::uint64_t origin_ntp_;
};

// The middle 32 bits of an NTP timestamp, the unit of LSR and DLSR (1/65536 s).
constexpr std::uint32_t ntp_middle(std::uint64_t ntp) {
  return static_cast<std::uint32_t>(ntp >> 16);
}

}  // namespace voice_call::rtcp
