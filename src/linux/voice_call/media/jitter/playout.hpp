// The device's side of the jitter buffer: each call gives the audio for the
// next turn, decoded in sequence order when it is played. Missing packets
// are concealed by the decoder for 100 ms, the next frame fades out and
// silence follows until audio comes again, fading in; the delay is moved by
// splicing quiet or steady audio (time_scale.hpp). Counts what it did.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "voice_call/media/jitter/frame_decoder.hpp"
#include "voice_call/media/jitter/jitter_buffer.hpp"
#include "voice_call/media/jitter/time_scale.hpp"

namespace voice_call::jitter {

// Concealment drifts from the voice it stands in for and, held long, turns
// to noise: five frames (100 ms) at full level, the sixth fades out.
inline constexpr unsigned full_concealment_frames = 5;
// Audio after silence fades in over 2.5 ms rather than starting with a jump.
inline constexpr std::size_t fade_in_samples = 120;
// The most one turn can give: a 120 ms packet.
inline constexpr std::size_t max_turn_samples = 5760;
inline constexpr float audible_level = 0.00001f;

// What happened since it was last taken.
struct Tally {
  std::uint64_t decoded = 0;          // packets
  std::uint64_t decoded_samples = 0;
  std::uint64_t audible_samples = 0;  // |x| > audible_level
  std::uint64_t concealed = 0;        // frames standing in for missing packets
  std::uint64_t duplicates_or_late = 0;
};

// For benchmarks and tests: how the delay moved.
struct PlayoutFigures {
  std::uint64_t stretches = 0, shrinks = 0;
  std::uint64_t fills = 0;  // turns with nothing to play (the stream late or gone)
  Clock::duration last_delay{};  // of the last packet played
};

class Playout {
 public:
  explicit Playout(FrameDecoder& decoder) : decoder_(decoder) {}

  Arrival insert(std::uint16_t sequence, std::uint32_t timestamp,
                 std::span<const std::uint8_t> payload, Clock::time_point arrival);
  // The audio of the next turn at `now`: empty before playout starts. A
  // decoder error is returned as it is.
  platform::Result<std::span<const float>> next(Clock::time_point now);

  Tally take_tally();
  const PlayoutFigures& figures() const { return figures_; }
  const JitterBuffer& buffer() const { return buffer_; }

 private:
  platform::Result<std::size_t> decode(const HeldPacket& packet, std::span<float> out);
  platform::Status play(const Step& step, Clock::time_point now);
  platform::Status conceal(unsigned run);

  FrameDecoder& decoder_;
  JitterBuffer buffer_;
  Tally tally_;
  PlayoutFigures figures_;
  std::vector<float> out_ = std::vector<float>(max_turn_samples * 2);
  std::vector<float> second_ = std::vector<float>(max_turn_samples);
  std::vector<float> previous_ = std::vector<float>(frame_samples);  // the last frame decoded
  bool have_previous_ = false;
  bool silent_ = false;  // the last turn ended in silence
  std::size_t length_ = 0;
};

}  // namespace voice_call::jitter
