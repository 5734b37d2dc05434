#include "voice_call/media/rtcp/ntp_clock.hpp"

namespace voice_call::rtcp {

namespace {

// Seconds from the NTP era (1900) to the Unix epoch (1970): RFC 868.
constexpr std::uint64_t unix_to_ntp_seconds = 2'208'988'800ull;

// A duration in NTP units (2^-32 s), split so that days of it cannot overflow.
std::uint64_t ntp_units(std::chrono::nanoseconds span) {
  const auto ns = static_cast<std::uint64_t>(span.count());
  const std::uint64_t seconds = ns / 1'000'000'000ull, rest = ns % 1'000'000'000ull;
  return (seconds << 32) + (rest << 32) / 1'000'000'000ull;
}

}  // namespace

NtpClock::NtpClock()
    : origin_(std::chrono::steady_clock::now()),
      origin_ntp_((unix_to_ntp_seconds << 32) +
                  ntp_units(std::chrono::system_clock::now().time_since_epoch())) {}

NtpClock::NtpClock(std::chrono::steady_clock::time_point origin, std::uint64_t origin_ntp)
    : origin_(origin), origin_ntp_(origin_ntp) {}

std::uint64_t NtpClock::ntp(std::chrono::steady_clock::time_point at) const {
  if (at >= origin_) return origin_ntp_ + ntp_units(at - origin_);
  return origin_ntp_ - ntp_units(origin_ - at);
}

}  // namespace voice_call::rtcp
