// The send task: takes each captured frame, silences what the call's control
// word does not allow out, encodes it with Opus and writes it as one RTP
// packet to the local track. Muted calls send encoded silence.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call_privacy/captured_frame.hpp"
#include "call_privacy/control.hpp"
#include "platform/channel.hpp"
#include "voice_call/media/counts.hpp"
#include "voice_call/media/local_track.hpp"
#include "voice_call/media/opus_codec.hpp"

namespace voice_call {

// The capture queue as the send task reads it: the next captured frame,
// waiting for it without holding a runtime thread; none once the queue is
// closed (the engine's capture receiver gives exactly this).
using FrameSource = std::function<asio::awaitable<std::optional<call_privacy::CapturedFrame>>()>;

// Where the next packet's header continues; every call starts at zero.
struct RtpPosition {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  bool operator==(const RtpPosition&) const = default;
};

struct SendTask {
  std::shared_ptr<RtpOutput> track;
  std::shared_ptr<CountsCell> counts;
  platform::Sender<std::string> errors;  // one "Microphone send failed: …" on failure
  std::shared_ptr<call_privacy::Control> control;
  FrameSource frames;
  EncoderFactory make_encoder = OpusFrameEncoder::create;
  RtpPosition start{};
};

// Runs until the call's stopped bit is set or the capture queue closes
// (quietly), or until a failure, whose text goes to `errors`. Cancellable.
asio::awaitable<void> run_send_task(SendTask task);

}  // namespace voice_call
