// Received packets held in sequence order until their turn, and what to play
// each time the device takes a frame: the packet whose turn it is,
// concealment for one that is really missing, or filler while nothing has
// come. It keeps the delay near a target that follows the arrival jitter,
// asking for a frame more (grow) or less (shrink) in small steps. Plain
// logic over sequence numbers and an injected clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "voice_call/media/jitter/delay_estimate.hpp"
#include "voice_call/media/jitter/held_packet.hpp"

namespace voice_call::jitter {

// At most 200 ms of concealment per gap, however far the numbering jumps.
inline constexpr unsigned max_gap_concealment = 10;
// 640 ms: more than the ceiling and the reordering it allows.
inline constexpr std::size_t held_capacity = 32;
// The delay may be this far from its target either way before a frame is
// added or taken away: a device cycle's wobble is neither, and a splice
// (15-25 ms, time_scale.hpp) from just outside the band lands inside it.
inline constexpr std::chrono::milliseconds grow_below{15};
inline constexpr std::chrono::milliseconds shrink_above{15};
// Changes spaced out: growing follows jitter quickly, shrinking slowly.
inline constexpr std::chrono::milliseconds grow_spacing{40};
inline constexpr std::chrono::milliseconds shrink_spacing{200};

enum class Arrival { held, duplicate, late };
std::string_view arrival_name(Arrival);

enum class Adjust { none, grow, shrink };

enum class StepKind {
  wait,     // playout has not started: nothing to play yet
  play,     // decode `packet`
  conceal,  // the packet whose turn it is is missing, later ones have come
  fill,     // nothing has come for this turn or after it: the stream is late or gone
};
std::string_view step_name(StepKind);

struct Step {
  StepKind kind = StepKind::wait;
  const HeldPacket* packet = nullptr;     // play
  const HeldPacket* following = nullptr;  // play with shrink: the next packet, if held
  Adjust adjust = Adjust::none;           // play
  unsigned run = 0;        // conceal, fill: frames in a row without a packet, this one included
  unsigned concealed = 0;  // frames now known to have stood in for missing packets
  Clock::duration delay{};  // play: how long after the fastest recent packet it plays
};

class JitterBuffer {
 public:
  Arrival insert(std::uint16_t sequence, std::uint32_t timestamp,
                 std::span<const std::uint8_t> payload, Clock::time_point arrival);
  // The device takes its next frame at `now`. Pointers stay valid until the next call.
  Step next(Clock::time_point now);
  // The shrink of the last step was made: its following packet is played too.
  void take_following();
  // A grow or shrink was made at `now`.
  void adjusted(Clock::time_point now, Adjust adjust);

  Clock::duration target() const { return delay_.target(); }
  bool started() const { return started_; }
  std::size_t held() const;

 private:
  HeldPacket* find(std::int64_t sequence);
  HeldPacket* lowest_from(std::int64_t sequence);
  Step play(HeldPacket& packet, Clock::time_point now, unsigned concealed);
  void restart_timing();

  std::array<HeldPacket, held_capacity> slots_{};
  std::array<bool, held_capacity> used_{};
  HeldPacket current_, following_;
  bool following_ready_ = false;

  DelayEstimate delay_;
  std::optional<std::int64_t> highest_;  // highest unwrapped sequence seen
  std::int64_t last_timestamp_ = 0;      // unwrapped, of the last packet seen
  std::uint32_t last_timestamp_raw_ = 0;
  bool started_ = false;
  std::int64_t next_ = 0;      // the sequence whose turn is next
  unsigned run_ = 0;           // frames without a packet in a row
  unsigned pending_ = 0;       // of those, fills not yet matched to missing packets
  unsigned gap_concealed_ = 0; // concealment counted for the current gap
  std::optional<Clock::time_point> last_grow_, last_shrink_;
};

}  // namespace voice_call::jitter
