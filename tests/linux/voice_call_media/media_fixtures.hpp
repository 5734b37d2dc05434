// Fixtures for the media tests: tones and a DFT check, Opus packets, a track
// that replays scripted events, and an RTP output that records packets.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/channel.hpp"
#include "support/spectrum.hpp"
#include "voice_call/media/local_track.hpp"
#include "voice_call/media/remote_track.hpp"

namespace media_test {

using namespace std::chrono_literals;

// `count` samples of a sine at `hz`, starting at sample index `first`.
std::vector<float> tone(double hz, float amplitude, std::size_t count, std::size_t first = 0);

// The tone analysis every audio test shares.
using test_support::dominant_frequency;
using test_support::magnitude_at;

// `count` consecutive Opus packets of a tone, from one encoder.
std::vector<std::vector<std::uint8_t>> opus_tone_packets(double hz, std::size_t count);

// Every text the error queue holds now.
std::vector<std::string> drain(platform::Receiver<std::string>& errors);

// A remote track that replays a script: each step waits its delay, then
// yields its event. After the script it yields TrackEnded if `end` is set,
// otherwise it waits until cancelled.
class ScriptedTrack final : public voice_call::RemoteTrack {
 public:
  struct Step {
    std::chrono::milliseconds delay;
    voice_call::TrackEvent event;
  };
  ScriptedTrack(std::vector<Step> steps, bool end) : steps_(steps.begin(), steps.end()), end_(end) {}
  asio::awaitable<voice_call::TrackEvent> next_event() override;

 private:
  std::deque<Step> steps_;
  bool end_;
};

voice_call::RtpPacket rtp(std::uint16_t sequence, std::vector<std::uint8_t> payload);

// Records each packet written; fails every write once `failure` is set.
class RecordingOutput final : public voice_call::RtpOutput {
 public:
  explicit RecordingOutput(std::uint32_t ssrc = 0x0a0b0c0d) : ssrc_(ssrc) {}
  std::uint32_t ssrc() const override { return ssrc_; }
  platform::Status write_rtp(std::span<const std::uint8_t> packet) override;
  std::vector<std::vector<std::uint8_t>> packets() const;
  void fail_with(std::string text);

 private:
  std::uint32_t ssrc_;
  mutable std::mutex lock_;
  std::vector<std::vector<std::uint8_t>> packets_;
  std::optional<std::string> failure_;
};

}  // namespace media_test
