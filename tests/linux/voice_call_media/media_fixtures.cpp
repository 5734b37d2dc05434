/*
 * Builds what the media tests feed in and collects what comes out. Sine samples are made at 48
 * kHz, encoded to Opus and wrapped as RTP packets, which a scripted track can then replay to a
 * receive task. On the way out, an error queue is emptied without waiting, and written packets are
 * copied under a lock, so a test can read them while another thread writes.
 */
#include "media_fixtures.hpp"

#include <cmath>
#include <numbers>

#include "voice_call/media/codec.hpp"
#include "voice_call/media/opus_codec.hpp"

namespace media_test {

std::vector<float> tone(double hz, float amplitude, std::size_t count, std::size_t first) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz *
                                                         static_cast<double>(first + i) / 48000.0));
  return samples;
}

std::vector<std::vector<std::uint8_t>> opus_tone_packets(double hz, std::size_t count) {
  auto encoder = voice_call::OpusFrameEncoder::create();
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint8_t> buffer(voice_call::max_packet_bytes);
  for (std::size_t i = 0; i < count; ++i) {
    // Each frame starts where the last one stopped, so the tone has no phase jump: at 440 Hz a
    // 960-sample frame holds 8.8 cycles, and frame 1 begins 0.8 of the way through one.
    auto frame = tone(hz, 0.5f, voice_call::frame_samples, i * voice_call::frame_samples);
    auto n = (*encoder)->encode(frame, buffer);
    packets.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return packets;
}

std::vector<std::string> drain(platform::Receiver<std::string>& errors) {
  std::vector<std::string> texts;
  for (;;) {
    auto polled = errors.try_receive();
    if (auto* text = std::get_if<std::string>(&polled)) texts.push_back(*text);
    else return texts;
  }
}

asio::awaitable<voice_call::TrackEvent> ScriptedTrack::next_event() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  if (steps_.empty()) {
    if (end_) co_return voice_call::TrackEnded{};
    timer.expires_after(24h);
    co_await timer.async_wait(asio::use_awaitable);  // until cancelled
    co_return voice_call::TrackEnded{};
  }
  // The step leaves the queue before its delay runs, so a wait cancelled here drops its event and
  // the next call goes on with the step after it.
  Step step = std::move(steps_.front());
  steps_.pop_front();
  if (step.delay > 0ms) {
    timer.expires_after(step.delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return std::move(step.event);
}

voice_call::RtpPacket rtp(std::uint16_t sequence, std::vector<std::uint8_t> payload) {
  voice_call::RtpPacket packet;
  packet.payload_type = voice_call::opus_payload_type;
  packet.sequence = sequence;
  // One packet is 960 samples, so a gap in sequence is also a gap in time: sequence 6 gives 5760
  // and 8 gives 7680.
  packet.timestamp = static_cast<std::uint32_t>(sequence) * 960u;
  packet.ssrc = 0x01020304;
  packet.payload = std::move(payload);
  return packet;
}

platform::Status RecordingOutput::write_rtp(std::span<const std::uint8_t> packet) {
  std::lock_guard guard(lock_);
  if (failure_) return platform::error(*failure_);
  packets_.emplace_back(packet.begin(), packet.end());
  return {};
}

std::vector<std::vector<std::uint8_t>> RecordingOutput::packets() const {
  std::lock_guard guard(lock_);
  return packets_;
}

void RecordingOutput::fail_with(std::string text) {
  std::lock_guard guard(lock_);
  failure_ = std::move(text);
}

}  // namespace media_test
