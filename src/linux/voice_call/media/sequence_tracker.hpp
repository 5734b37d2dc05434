// How the receive task treats each packet's RTP sequence number: packets are
// decoded in arrival order, a gap is filled with a bounded number of
// concealment frames, and a packet that is not ahead of the expected one is
// dropped as a duplicate or late.
#pragma once

#include <cstdint>
#include <optional>

namespace voice_call {

// At most 200 ms of concealment per gap, however large the jump.
inline constexpr unsigned max_concealment_frames = 10;

struct SequenceVerdict {
  bool decode = false;   // false: drop it as a duplicate or late packet
  unsigned conceal = 0;  // concealment frames to play before decoding it
  bool operator==(const SequenceVerdict&) const = default;
};

class SequenceTracker {
 public:
  SequenceVerdict on_packet(std::uint16_t sequence);
  std::optional<std::uint16_t> expected() const { return expected_; }

 private:
  std::optional<std::uint16_t> expected_;  // none before the first packet
};

}  // namespace voice_call
