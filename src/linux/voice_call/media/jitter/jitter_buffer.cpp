#include "voice_call/media/jitter/jitter_buffer.hpp"

#include <algorithm>
#include <limits>

namespace voice_call::jitter {

std::string_view arrival_name(Arrival a) {
  switch (a) {
    case Arrival::held: return "held";
    case Arrival::duplicate: return "duplicate";
    case Arrival::late: return "late";
  }
  return "?";
}

std::string_view step_name(StepKind k) {
  switch (k) {
    case StepKind::wait: return "wait";
    case StepKind::play: return "play";
    case StepKind::conceal: return "conceal";
    case StepKind::fill: return "fill";
  }
  return "?";
}

Arrival JitterBuffer::insert(std::uint16_t sequence, std::uint32_t timestamp,
                             std::span<const std::uint8_t> payload, Clock::time_point arrival) {
  // Numbers are read as the nearest to the highest seen, modulo 2^16 (and
  // 2^32 for timestamps): 32768 and more behind it is ahead.
  // The first is placed well clear of zero, keeping its value modulo 2^16.
  std::int64_t seq = (std::int64_t{1} << 32) + sequence;
  std::int64_t ts = timestamp;
  if (highest_) {
    seq = *highest_ + static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(*highest_)));
    ts = last_timestamp_ + static_cast<std::int32_t>(timestamp - last_timestamp_raw_);
  }
  if (started_ && seq < next_) return Arrival::late;
  if (find(seq) != nullptr) return Arrival::duplicate;
  const auto free = std::find(used_.begin(), used_.end(), false);
  // Too big to hold, or nowhere to hold it: it cannot be played.
  if (payload.size() > max_payload_bytes || free == used_.end()) return Arrival::late;

  // A jump in the numbering starts the stream's timing anew.
  if (highest_ && seq > *highest_ + max_gap_concealment) delay_.reset();
  if (!highest_ || seq > *highest_) highest_ = seq;
  last_timestamp_ = ts;
  last_timestamp_raw_ = timestamp;
  delay_.on_packet(ts, arrival);

  const auto index = static_cast<std::size_t>(free - used_.begin());
  HeldPacket& slot = slots_[index];
  slot.sequence = seq;
  slot.timestamp = ts;
  slot.arrival = arrival;
  slot.size = payload.size();
  std::copy(payload.begin(), payload.end(), slot.bytes.begin());
  used_[index] = true;
  return Arrival::held;
}

HeldPacket* JitterBuffer::find(std::int64_t sequence) {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (used_[i] && slots_[i].sequence == sequence) return &slots_[i];
  return nullptr;
}

HeldPacket* JitterBuffer::lowest_from(std::int64_t sequence) {
  HeldPacket* lowest = nullptr;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (used_[i] && slots_[i].sequence >= sequence && (!lowest || slots_[i].sequence < lowest->sequence))
      lowest = &slots_[i];
  return lowest;
}

std::size_t JitterBuffer::held() const {
  return static_cast<std::size_t>(std::count(used_.begin(), used_.end(), true));
}

void JitterBuffer::restart_timing() {
  delay_.reset();
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (used_[i]) delay_.on_packet(slots_[i].timestamp, slots_[i].arrival);
  delay_.on_packet(current_.timestamp, current_.arrival);
}

Step JitterBuffer::next(Clock::time_point now) {
  following_ready_ = false;
  if (!started_) {
    HeldPacket* first = lowest_from(std::numeric_limits<std::int64_t>::min());
    if (first == nullptr || now - delay_.fastest_arrival(first->timestamp) < delay_.target()) return {};
    started_ = true;
    next_ = first->sequence;
  }

  HeldPacket* ahead = lowest_from(next_);
  unsigned concealed = 0;
  if (pending_ > 0 && ahead != nullptr) {
    // Filler played while nothing came: as many of the turns it filled as
    // are now seen missing were concealment; the rest only delayed playout.
    const auto missing = static_cast<unsigned>(std::min<std::int64_t>(pending_, ahead->sequence - next_));
    next_ += missing;
    concealed = std::min(missing, max_gap_concealment - std::min(gap_concealed_, max_gap_concealment));
    gap_concealed_ += concealed;
    pending_ = 0;
  }
  if (ahead != nullptr && ahead->sequence == next_) return play(*ahead, now, concealed);
  if (ahead != nullptr) {
    if (gap_concealed_ >= max_gap_concealment) return play(*ahead, now, concealed);
    ++next_;
    ++gap_concealed_;
    return Step{.kind = StepKind::conceal, .run = ++run_, .concealed = concealed + 1};
  }
  ++pending_;
  return Step{.kind = StepKind::fill, .run = ++run_, .concealed = concealed};
}

Step JitterBuffer::play(HeldPacket& packet, Clock::time_point now, unsigned concealed) {
  current_ = packet;
  used_[static_cast<std::size_t>(&packet - slots_.data())] = false;
  next_ = current_.sequence + 1;
  run_ = 0;
  gap_concealed_ = 0;

  // A packet this much later than the recent ones say it should be: the
  // sender paused, or the path changed; the timing before says nothing now.
  if (current_.arrival - delay_.fastest_arrival(current_.timestamp) > ceiling_delay) restart_timing();
  Step step{.kind = StepKind::play, .packet = &current_, .concealed = concealed};
  step.delay = now - delay_.fastest_arrival(current_.timestamp);
  const Clock::duration target = delay_.target();
  if (step.delay < target - grow_below) {
    if (!last_grow_ || now - *last_grow_ >= grow_spacing) step.adjust = Adjust::grow;
  } else if (step.delay > target + shrink_above && (!last_shrink_ || now - *last_shrink_ >= shrink_spacing)) {
    if (HeldPacket* next = find(next_)) {
      following_ = *next;
      following_ready_ = true;
      step.adjust = Adjust::shrink;
      step.following = &following_;
    }
  }
  return step;
}

void JitterBuffer::take_following() {
  if (!following_ready_) return;
  if (HeldPacket* next = find(following_.sequence)) used_[static_cast<std::size_t>(next - slots_.data())] = false;
  next_ = following_.sequence + 1;
  following_ready_ = false;
}

void JitterBuffer::adjusted(Clock::time_point now, Adjust adjust) {
  if (adjust == Adjust::grow) last_grow_ = now;
  if (adjust == Adjust::shrink) last_shrink_ = now;
}

}  // namespace voice_call::jitter
