// One received RTP packet as the jitter buffer keeps it: fixed storage, so
// that holding and handing packets over never allocates.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace voice_call::jitter {

// Our encoder's own bound for one packet; RFC 6716 allows 1275 bytes a frame.
inline constexpr std::size_t max_payload_bytes = 4000;

struct HeldPacket {
  std::int64_t sequence = 0;   // unwrapped
  std::int64_t timestamp = 0;  // unwrapped, 48 kHz
  std::chrono::steady_clock::time_point arrival{};
  std::size_t size = 0;
  std::array<std::uint8_t, max_payload_bytes> bytes{};

  std::span<const std::uint8_t> payload() const { return std::span(bytes).first(size); }
};

}  // namespace voice_call::jitter
