// Received packets on their way from the receive task to whoever plays them
// (the playback thread): one producer, one consumer, no lock, no allocation.
// A full inbox drops the packet: nobody is taking audio.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <span>

#include "voice_call/media/jitter/held_packet.hpp"

namespace voice_call::jitter {

struct InboxPacket {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::chrono::steady_clock::time_point arrival{};
  std::size_t size = 0;
  std::array<std::uint8_t, max_payload_bytes> bytes{};

  std::span<const std::uint8_t> payload() const { return std::span(bytes).first(size); }
};

// A second and a quarter of packets.
inline constexpr std::size_t inbox_capacity = 64;

class PacketInbox {
 public:
  // Producer: false when full or the payload does not fit.
  bool push(std::uint16_t sequence, std::uint32_t timestamp, std::span<const std::uint8_t> payload,
            std::chrono::steady_clock::time_point arrival);
  // Consumer: the oldest packet, or nullptr; valid until the next pop.
  const InboxPacket* pop();

 private:
  std::array<InboxPacket, inbox_capacity> slots_{};
  std::atomic<std::size_t> head_{0};  // next to pop
  std::atomic<std::size_t> tail_{0};  // next to push
  bool popped_ = false;               // consumer's: the slot at head_ is out
};

}  // namespace voice_call::jitter
