// The receive task: reads the remote track's RTP packets in arrival order,
// conceals gaps (at most 10 frames each), drops duplicates and late packets,
// decodes with Opus and hands the samples to playback without waiting.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/channel.hpp"
#include "voice_call/media/counts.hpp"
#include "voice_call/media/remote_track.hpp"

namespace voice_call {

// The playback queue as the receive task fills it: never waits; false when
// the list was dropped (queue full or closed), which is not a failure. The
// engine's playback sender gives exactly this.
using SampleSink = std::function<bool(std::vector<float>)>;
// Fills its span with the decoder's loss concealment; the samples written.
using ConcealFrame = std::function<std::size_t(std::span<float>)>;

inline constexpr std::chrono::seconds remote_silence_limit{8};

struct ReceiveTask {
  SampleSink playback;
  platform::Sender<std::string> errors;  // one "Speaker receive failed: …" on failure
  std::shared_ptr<CountsCell> counts;
  std::shared_ptr<RemoteTrack> track;
  // Given the task's concealment once its decoder exists, for playback to
  // fill in for audio that comes late; may be empty.
  std::function<void(ConcealFrame)> offer_concealment;
  // How long the track may stay without any event.
  std::chrono::steady_clock::duration silence_limit = remote_silence_limit;
};

// Runs until a failure, whose text goes to `errors`; the session aborts it
// otherwise (it is cancellable).
asio::awaitable<void> run_receive_task(ReceiveTask task);

}  // namespace voice_call
