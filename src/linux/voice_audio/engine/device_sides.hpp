// What runs on PipeWire's real-time data thread for a call: the capture side
// has the echo canceller process the microphone's samples, puts them in a
// ring for the capture thread and feeds the sidetone; the playback side takes
// received audio from a ring, mixes the sidetone in and hands the device what
// it asks for, silence where the ring is short. Both run on that one thread,
// one after the other, so the sidetone buffer between them needs no lock;
// nothing here locks, allocates or waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "call_privacy/control.hpp"
#include "sidetone/monitor.hpp"
#include "voice_audio/engine/echo_path.hpp"
#include "voice_audio/pipewire/doorbell.hpp"
#include "voice_audio/pipewire/sample_ring.hpp"
#include "voice_audio/pipewire/stream.hpp"

namespace voice_audio {

// The graph quantum the streams ask for: 5.3 ms. PipeWire rounds requests
// down to a power of two, so asking for 5 ms (240) would run the whole
// desktop's audio at 2.7 ms.
inline constexpr std::uint32_t stream_quantum_samples = 256;

// 170 ms each way: far beyond a frame plus the cushion's largest size, so that
// only a thread stalled for that long loses audio.
inline constexpr std::size_t capture_ring_bytes = 16384;
inline constexpr std::size_t playback_ring_samples = 8192;

// The user's own voice on its way from the microphone to the headset; touched
// only on the data thread.
struct SidetonePath {
  explicit SidetonePath(call_privacy::Word word) : feed_word(word), mix_word(word) {}
  sidetone::Buffer buffer;
  call_privacy::Word feed_word, mix_word;
};

class CaptureSide final : public pipewire::StreamHandler {
 public:
  CaptureSide(std::shared_ptr<const call_privacy::Control> control, SidetonePath& sidetone,
              EchoPath& echo)
      : control_(std::move(control)), sidetone_(sidetone), echo_(echo) {}

  void process(std::span<std::int16_t> samples) noexcept override;
  void device_delay(std::uint32_t samples) noexcept override { echo_.capture_delay(samples); }

  pipewire::SampleRing<std::uint8_t> ring{capture_ring_bytes};
  // Rung once `wanted` bytes wait in the ring; the reader sets `wanted`
  // before it waits.
  pipewire::Doorbell bell;
  std::atomic<std::size_t> wanted{std::numeric_limits<std::size_t>::max()};
  std::atomic<std::uint64_t> overruns{0};  // cycles whose audio did not all fit

 private:
  void feed_sidetone(std::span<const std::int16_t> samples) noexcept;

  std::shared_ptr<const call_privacy::Control> control_;
  SidetonePath& sidetone_;
  EchoPath& echo_;
};

class PlaybackSide final : public pipewire::StreamHandler {
 public:
  PlaybackSide(std::shared_ptr<const call_privacy::Control> control, SidetonePath& sidetone,
               EchoPath& echo)
      : control_(std::move(control)), sidetone_(sidetone), echo_(echo) {}

  void process(std::span<std::int16_t> samples) noexcept override;
  void device_delay(std::uint32_t samples) noexcept override { echo_.playback_delay(samples); }

  pipewire::SampleRing<float> ring{playback_ring_samples};
  // Set once received audio has been put in the ring: only from then on is a
  // short ring an underrun.
  std::atomic<bool> started{false};
  std::atomic<std::uint64_t> underruns{0};  // cycles that found the ring short

 private:
  std::shared_ptr<const call_privacy::Control> control_;
  SidetonePath& sidetone_;
  EchoPath& echo_;
};

}  // namespace voice_audio
