// The call's decoder as the playout uses it: a packet at a time, in sequence
// order, and concealment for one that is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace voice_call::jitter {

class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // The samples decoded from `packet` into `out`.
  virtual platform::Result<std::size_t> decode(std::span<const std::uint8_t> packet,
                                               std::span<float> out) = 0;
  // `out.size()` samples standing in for a packet that is missing.
  virtual platform::Result<std::size_t> conceal(std::span<float> out) = 0;
};

}  // namespace voice_call::jitter
