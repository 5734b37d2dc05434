#include "voice_call/media/rtcp/reception_tracker.hpp"

#include <algorithm>
#include <cstdlib>

#include "voice_call/media/rtcp/ntp_clock.hpp"

namespace voice_call::rtcp {

namespace {

// RFC 3550 A.1: a jump of up to 3000 ahead is loss; up to 100 behind is
// reordering; anything else is a restart, believed after two in a row.
constexpr std::uint32_t seq_mod = 1u << 16;
constexpr std::uint16_t max_dropout = 3000;
constexpr std::uint16_t max_misorder = 100;
// Opus's RTP clock (RFC 7587 4.1), whatever the sampling rate inside.
constexpr std::int64_t rtp_clock_hz = 48'000;

std::uint32_t rtp_units(std::chrono::steady_clock::duration since) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return static_cast<std::uint32_t>(us * rtp_clock_hz / 1'000'000);
}

// LSR/DLSR's unit, 1/65536 s.
std::uint32_t ntp_short_units(std::chrono::steady_clock::duration span) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  if (us <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(us * 65536 / 1'000'000, 0xFFFFFFFF));
}

}  // namespace

void ReceptionTracker::on_packet(std::uint16_t seq, std::uint32_t rtp_ts, time_point arrival) {
  if (!started_) {
    started_ = true;
    first_arrival_ = arrival;
    base_seq_ = seq;
    max_seq_ = seq;
    bad_seq_ = seq_mod + 1;
  } else {
    const auto ahead = static_cast<std::uint16_t>(seq - max_seq_);
    if (ahead < max_dropout) {
      if (seq < max_seq_) cycles_ += seq_mod;
      max_seq_ = seq;
    } else if (ahead <= seq_mod - max_misorder) {
      if (seq != bad_seq_) {
        bad_seq_ = (seq + 1u) & (seq_mod - 1);
        return;
      }
      // Two in a row after a jump: the sender restarted its sequence.
      base_seq_ = seq;
      max_seq_ = seq;
      bad_seq_ = seq_mod + 1;
      cycles_ = 0;
      received_ = 0;
      expected_prior_ = 0;
      received_prior_ = 0;
    }
    // else a duplicate or a packet overtaken by later ones: counted, no new maximum.
  }
  ++received_;

  // RFC 3550 A.8, in its integer form (jitter kept times 16).
  const std::uint32_t transit = rtp_units(arrival - first_arrival_) - rtp_ts;
  if (transit_known_) {
    const auto d = static_cast<std::int32_t>(transit - last_transit_);
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(d));
    const std::int64_t next = static_cast<std::int64_t>(jitter_q4_) + magnitude -
                              ((static_cast<std::int64_t>(jitter_q4_) + 8) >> 4);
    jitter_q4_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(next, 0, 0xFFFFFFFF));
  }
  transit_known_ = true;
  last_transit_ = transit;
}

void ReceptionTracker::on_sender_report(std::uint64_t ntp, time_point arrival) {
  last_sr_ = ntp_middle(ntp);
  last_sr_arrival_ = arrival;
}

ReceptionStats ReceptionTracker::report(std::uint32_t remote_ssrc, time_point now) {
  ReceptionStats r{remote_ssrc, 0, 0, 0, 0, 0, 0};
  if (last_sr_) {
    r.last_sr = *last_sr_;
    r.delay_since_last_sr = ntp_short_units(now - last_sr_arrival_);
  }
  if (!started_) return r;
  const std::uint32_t extended_max = cycles_ + max_seq_;
  const std::int64_t expected = static_cast<std::int64_t>(extended_max) - base_seq_ + 1;
  r.extended_highest_seq = extended_max;
  r.cumulative_lost = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(expected - received_, -0x800000, 0x7FFFFF));
  // RFC 3550 A.3: the fraction of the interval since the last report.
  const std::int64_t expected_interval = expected - expected_prior_;
  const std::int64_t received_interval = static_cast<std::int64_t>(received_) - received_prior_;
  expected_prior_ = static_cast<std::uint32_t>(expected);
  received_prior_ = received_;
  const std::int64_t lost_interval = expected_interval - received_interval;
  if (expected_interval > 0 && lost_interval > 0)
    r.fraction_lost = static_cast<std::uint8_t>(std::min<std::int64_t>((lost_interval << 8) / expected_interval, 255));
  r.jitter = jitter_q4_ >> 4;
  return r;
}

}  // namespace voice_call::rtcp
