// Opus through libopus with its default settings: 48 kHz, one channel,
// application VoIP, float samples. Errors carry libopus's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/result.hpp"
#include "voice_call/media/jitter/frame_decoder.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace voice_call {

inline constexpr std::size_t max_packet_bytes = 4000;
inline constexpr std::size_t max_decoded_samples = 5760;  // 120 ms

// What the send task encodes with; tests put fixtures in its place.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // Encodes one frame into `packet`; the number of bytes written.
  virtual platform::Result<std::size_t> encode(std::span<const float> frame,
                                               std::span<std::uint8_t> packet) = 0;
};

using EncoderFactory = std::function<platform::Result<std::unique_ptr<FrameEncoder>>()>;

class OpusFrameEncoder final : public FrameEncoder {
 public:
  static platform::Result<std::unique_ptr<FrameEncoder>> create();
  ~OpusFrameEncoder() override;
  OpusFrameEncoder(const OpusFrameEncoder&) = delete;
  OpusFrameEncoder& operator=(const OpusFrameEncoder&) = delete;

  platform::Result<std::size_t> encode(std::span<const float> frame,
                                       std::span<std::uint8_t> packet) override;

 private:
  explicit OpusFrameEncoder(OpusEncoder* encoder) : encoder_(encoder) {}
  OpusEncoder* encoder_;
};

class OpusFrameDecoder final : public jitter::FrameDecoder {
 public:
  static platform::Result<std::unique_ptr<OpusFrameDecoder>> create();
  ~OpusFrameDecoder() override;
  OpusFrameDecoder(const OpusFrameDecoder&) = delete;
  OpusFrameDecoder& operator=(const OpusFrameDecoder&) = delete;

  // Decodes one packet (no in-band FEC) into `out`; the samples produced.
  platform::Result<std::size_t> decode(std::span<const std::uint8_t> packet,
                                       std::span<float> out) override;
  // Packet-loss concealment: `out.size()` samples decoded from no data.
  platform::Result<std::size_t> conceal(std::span<float> out) override;

 private:
  explicit OpusFrameDecoder(OpusDecoder* decoder) : decoder_(decoder) {}
  OpusDecoder* decoder_;
};

}  // namespace voice_call
