// How long packets must wait to be played in order: a high quantile of how
// late recent packets came, each measured against the fastest of them (their
// arrival time less their RTP timestamp), as adaptive playout does it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace voice_call::jitter {

using Clock = std::chrono::steady_clock;

inline constexpr std::int64_t rtp_rate_hz = 48000;
// Where playout starts before anything is measured: two frames.
inline constexpr std::chrono::milliseconds start_delay{40};
// Never below one frame: the device takes a frame at a time.
inline constexpr std::chrono::milliseconds floor_delay{20};
// Two Wi-Fi links of 40 +/- 20 ms jitter put 95 % of packets within ~70 ms
// of the fastest, two mobile links of 80 +/- 40 ms within ~135 ms; 200 ms
// covers both with a margin and keeps a one-way delay people accept.
inline constexpr std::chrono::milliseconds ceiling_delay{200};
// Added to the quantile: the device takes its frame up to half a frame
// before it plays it.
inline constexpr std::chrono::milliseconds delay_margin{10};
// Three seconds of packets; 95 % of them should be in time.
inline constexpr std::size_t delay_window_packets = 150;
inline constexpr double delay_quantile = 0.95;
// Until a second has been seen the start delay stays the least.
inline constexpr std::size_t delay_settled_packets = 50;

class DelayEstimate {
 public:
  // A packet with RTP timestamp `timestamp` (unwrapped, 48 kHz) came at `arrival`.
  void on_packet(std::int64_t timestamp, Clock::time_point arrival);
  // The stream's timing started anew (a jump in its numbering, a long pause).
  void reset() { count_ = next_ = 0; }
  // When a packet with `timestamp` would have come had it been as fast as the
  // fastest recent one; only once a packet has been seen.
  Clock::time_point fastest_arrival(std::int64_t timestamp) const;
  bool empty() const { return count_ == 0; }
  // The delay playout should keep, within floor and ceiling.
  Clock::duration target() const;

 private:
  std::int64_t base() const;

  std::array<std::int64_t, delay_window_packets> offsets_{};  // arrival less timestamp, in ns
  std::size_t next_ = 0, count_ = 0;
};

}  // namespace voice_call::jitter
