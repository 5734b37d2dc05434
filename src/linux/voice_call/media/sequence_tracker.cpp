#include "voice_call/media/sequence_tracker.hpp"

#include <algorithm>

namespace voice_call {

SequenceVerdict SequenceTracker::on_packet(std::uint16_t sequence) {
  SequenceVerdict verdict{true, 0};
  if (expected_) {
    // The distance modulo 2^16, read as signed: 32768 and up are behind us.
    const auto ahead = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - *expected_));
    if (ahead < 0) return SequenceVerdict{false, 0};
    verdict.conceal = std::min<unsigned>(static_cast<unsigned>(ahead), max_concealment_frames);
  }
  expected_ = static_cast<std::uint16_t>(sequence + 1);
  return verdict;
}

}  // namespace voice_call
