/*
 * Keeps a ring of arrival-less-timestamp offsets for recent packets. The two clocks share no
 * origin, so one offset alone says nothing; the smallest marks the fastest packet, and both the
 * expected arrival and the target delay are measured from it.
 */
#include "voice_call/media/jitter/delay_estimate.hpp"

#include <algorithm>
#include <limits>

namespace voice_call::jitter {

namespace {
// Multiplying first keeps whole ticks exact: 960 ticks give 20,000,000 ns.
std::int64_t timestamp_ns(std::int64_t timestamp) { return timestamp * 1'000'000'000 / rtp_rate_hz; }
}  // namespace

void DelayEstimate::on_packet(std::int64_t timestamp, Clock::time_point arrival) {
  const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.time_since_epoch());
  offsets_[next_] = at.count() - timestamp_ns(timestamp);
  next_ = (next_ + 1) % offsets_.size();
  count_ = std::min(count_ + 1, offsets_.size());
}

std::int64_t DelayEstimate::base() const {
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < count_; ++i) least = std::min(least, offsets_[i]);
  return least;
}

Clock::time_point DelayEstimate::fastest_arrival(std::int64_t timestamp) const {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(base() + timestamp_ns(timestamp))));
}

Clock::duration DelayEstimate::target() const {
  if (count_ == 0) return start_delay;
  std::array<std::int64_t, delay_window_packets> late;
  const std::int64_t least = base();
  for (std::size_t i = 0; i < count_; ++i) late[i] = offsets_[i] - least;
  // With 150 offsets this is 0.95 * 149 + 0.5 = 142.05, cut to 142, leaving seven places above it;
  // with one offset it is 0. Only the first count_ entries of late are set, so the selection below
  // must end there.
  const auto k = static_cast<std::size_t>(delay_quantile * static_cast<double>(count_ - 1) + 0.5);
  std::nth_element(late.begin(), late.begin() + static_cast<std::ptrdiff_t>(k),
                   late.begin() + static_cast<std::ptrdiff_t>(count_));
  Clock::duration wanted = std::chrono::nanoseconds(late[k]) + delay_margin;
  const Clock::duration least_delay = count_ < delay_settled_packets ? Clock::duration(start_delay)
                                                                     : Clock::duration(floor_delay);
  return std::clamp(wanted, least_delay, Clock::duration(ceiling_delay));
}

}  // namespace voice_call::jitter
