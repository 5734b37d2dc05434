/*
 * Turns the jitter buffer's decision for each turn into samples. next asks the buffer for a step;
 * play then decodes its packet, or conceal fills one frame, and both leave the result in out_ with
 * its length in length_. The span returned points into out_, so a later turn overwrites it.
 * previous_ and silent_ carry over what the next turn needs for lengthening and for fading in.
 */
#include "voice_call/media/jitter/playout.hpp"

#include <algorithm>
#include <cmath>

namespace voice_call::jitter {

namespace {

std::uint64_t audible(std::span<const float> samples) {
  return static_cast<std::uint64_t>(
      std::count_if(samples.begin(), samples.end(), [](float x) { return std::fabs(x) > audible_level; }));
}

// Scales by a gain going in a straight line from `from` towards `to`.
void ramp(std::span<float> samples, float from, float to) {
  // The gain stops one step short of its end: fading out 960 samples leaves the last at 1/960.
  const auto n = static_cast<float>(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] *= from + (to - from) * static_cast<float>(i) / n;
}

}  // namespace

Arrival Playout::insert(std::uint16_t sequence, std::uint32_t timestamp,
                        std::span<const std::uint8_t> payload, Clock::time_point arrival) {
  const Arrival verdict = buffer_.insert(sequence, timestamp, payload, arrival);
  if (verdict != Arrival::held) ++tally_.duplicates_or_late;
  return verdict;
}

Tally Playout::take_tally() { return std::exchange(tally_, Tally{}); }

platform::Result<std::size_t> Playout::decode(const HeldPacket& packet, std::span<float> out) {
  auto k = decoder_.decode(packet.payload(), out);
  if (!k) return k;
  ++tally_.decoded;
  tally_.decoded_samples += *k;
  tally_.audible_samples += audible(out.first(*k));
  return k;
}

platform::Result<std::span<const float>> Playout::next(Clock::time_point now) {
  const Step step = buffer_.next(now);
  length_ = 0;
  // Added for play steps too, since fills count as concealment only once a later packet shows that
  // their turns were missing.
  tally_.concealed += step.concealed;
  platform::Status done;
  switch (step.kind) {
    case StepKind::wait: return std::span<const float>();
    case StepKind::play: done = play(step, now); break;
    case StepKind::fill: ++figures_.fills; [[fallthrough]];
    case StepKind::conceal: done = conceal(step.run); break;
  }
  if (!done) return platform::error(done.message());
  return std::span<const float>(out_).first(length_);
}

platform::Status Playout::play(const Step& step, Clock::time_point now) {
  // Just the first half of out_ is offered, so that a second packet of up to 5760 samples still
  // fits behind this one.
  auto k = decode(*step.packet, std::span(out_).first(max_turn_samples));
  if (!k) return platform::error(k.message());
  length_ = *k;
  figures_.last_delay = step.delay;
  const std::span<const float> frame = std::span(out_).first(length_);

  if (step.adjust == Adjust::shrink && step.following != nullptr) {
    auto k2 = decode(*step.following, second_);
    if (!k2) return platform::error(k2.message());
    // Done whether or not the splice succeeds: the decoder has already moved past this packet, and
    // the buffer must not hand it out again.
    buffer_.take_following();
    const std::span<const float> next_frame = std::span(second_).first(*k2);
    // Far past the ceiling the delay comes down even in the middle of speech.
    const bool forced = step.delay > ceiling_delay + shrink_above;
    auto shorter = shrink(frame, next_frame, forced);
    if (!shorter.empty()) {
      std::copy(shorter.begin(), shorter.end(), out_.begin());
      length_ = shorter.size();
      buffer_.adjusted(now, Adjust::shrink);
      ++figures_.shrinks;
    } else {
      // No splice was made, so both packets play whole in one longer turn. adjusted is not called,
      // which leaves the buffer free to ask for a shrink again without waiting.
      std::copy(next_frame.begin(), next_frame.end(), out_.begin() + static_cast<std::ptrdiff_t>(length_));
      length_ += next_frame.size();
    }
    if (next_frame.size() == frame_samples) std::copy(next_frame.begin(), next_frame.end(), previous_.begin());
    have_previous_ = next_frame.size() == frame_samples;
  } else {
    std::vector<float> longer;
    // Runs before previous_ is overwritten below, as the splice needs the frame before this one.
    if (step.adjust == Adjust::grow && have_previous_) longer = stretch(previous_, frame);
    const bool whole = frame.size() == frame_samples;
    if (whole) std::copy(frame.begin(), frame.end(), previous_.begin());
    have_previous_ = whole;
    if (!longer.empty()) {
      std::copy(longer.begin(), longer.end(), out_.begin());
      length_ = longer.size();
      buffer_.adjusted(now, Adjust::grow);
      ++figures_.stretches;
    }
  }
  if (silent_) ramp(std::span(out_).first(std::min(length_, fade_in_samples)), 0.0f, 1.0f);
  silent_ = false;
  return {};
}

platform::Status Playout::conceal(unsigned run) {
  const std::span<float> frame = std::span(out_).first(frame_samples);
  // A frame that was not decoded from a packet must not be joined to the next one by stretch.
  have_previous_ = false;
  length_ = frame_samples;
  // Runs 1 to 5 play at full level, 6 fades out, and from 7 on the decoder is no longer asked.
  if (run > full_concealment_frames + 1) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    silent_ = true;
    return {};
  }
  std::fill(frame.begin(), frame.end(), 0.0f);
  auto made = decoder_.conceal(frame);
  if (!made) return platform::error(made.message());
  if (run == full_concealment_frames + 1) {
    ramp(frame, 1.0f, 0.0f);
    silent_ = true;
  }
  return {};
}

}  // namespace voice_call::jitter
