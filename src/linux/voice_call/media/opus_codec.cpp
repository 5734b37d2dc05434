/*
 * Each object owns one libopus encoder or decoder state, made in create() and freed by the
 * destructor. That state carries history from call to call, so an object serves a single stream,
 * and its packets are decoded or concealed in stream order. Negative counts from libopus become
 * errors.
 */
#include "voice_call/media/opus_codec.hpp"

#include <opus.h>

#include "voice_call/media/codec.hpp"

namespace voice_call {

namespace {
platform::Error opus_error(int code) { return platform::error(opus_strerror(code)); }
}  // namespace

platform::Result<std::unique_ptr<FrameEncoder>> OpusFrameEncoder::create() {
  int status = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(sample_rate_hz, 1, OPUS_APPLICATION_VOIP, &status);
  if (status != OPUS_OK || encoder == nullptr) return opus_error(status);
  return std::unique_ptr<FrameEncoder>(new OpusFrameEncoder(encoder));
}

OpusFrameEncoder::~OpusFrameEncoder() { opus_encoder_destroy(encoder_); }

platform::Result<std::size_t> OpusFrameEncoder::encode(std::span<const float> frame,
                                                       std::span<std::uint8_t> packet) {
  // With one channel, the span's length is the frame size libopus expects; it must be a legal Opus
  // duration, such as 960 samples for 20 ms at 48 kHz.
  const int n = opus_encode_float(encoder_, frame.data(), static_cast<int>(frame.size()),
                                  packet.data(), static_cast<opus_int32>(packet.size()));
  if (n < 0) return opus_error(n);
  return static_cast<std::size_t>(n);
}

platform::Result<std::unique_ptr<OpusFrameDecoder>> OpusFrameDecoder::create() {
  int status = OPUS_OK;
  OpusDecoder* decoder = opus_decoder_create(sample_rate_hz, 1, &status);
  if (status != OPUS_OK || decoder == nullptr) return opus_error(status);
  return std::unique_ptr<OpusFrameDecoder>(new OpusFrameDecoder(decoder));
}

OpusFrameDecoder::~OpusFrameDecoder() { opus_decoder_destroy(decoder_); }

platform::Result<std::size_t> OpusFrameDecoder::decode(std::span<const std::uint8_t> packet,
                                                       std::span<float> out) {
  // Here `out.size()` is only a capacity: a packet holding more samples fails instead of being cut
  // short.
  const int n = opus_decode_float(decoder_, packet.data(), static_cast<opus_int32>(packet.size()),
                                  out.data(), static_cast<int>(out.size()), 0);
  if (n < 0) return opus_error(n);
  return static_cast<std::size_t>(n);
}

platform::Result<std::size_t> OpusFrameDecoder::conceal(std::span<float> out) {
  // A null packet selects concealment, where the size is the exact gap to fill, a multiple of 2.5
  // ms (120 samples).
  const int n = opus_decode_float(decoder_, nullptr, 0, out.data(), static_cast<int>(out.size()), 0);
  if (n < 0) return opus_error(n);
  return static_cast<std::size_t>(n);
}

}  // namespace voice_call
