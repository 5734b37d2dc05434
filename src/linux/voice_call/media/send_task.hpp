// The send task: takes each captured frame, silences what the call's control
// word does not allow out, encodes it with Opus and writes it as one RTP
// packet to the local track. Muted calls send encoded silence.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "call_privacy/captured_frame.hpp"
#include "call_privacy/control.hpp"
#include "platform/channel.hpp"
#include "voice_call/media/counts.hpp"
#include "voice_call/media/local_track.hpp"
#include "voice_call/media/opus_codec.hpp"

namespace voice_call {

// The capture queue as the send task polls it (the engine's capture receiver
// gives exactly this).
using FramePoll = std::variant<call_privacy::CapturedFrame, platform::Empty, platform::Closed>;
using FrameSource = std::function<FramePoll()>;

// Where the next packet's header continues; every call starts at zero.
struct RtpPosition {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  bool operator==(const RtpPosition&) const = default;
};

inline constexpr std::chrono::milliseconds capture_poll_interval{3};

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
