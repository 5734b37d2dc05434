// The receive task: reads the remote track's RTP packets and hands them,
// stamped with their arrival, to the call's jitter buffer, where the device
// side takes a frame at a time at its own pace, decoded in sequence order
// when its turn comes (voice_call/media/jitter/playout.hpp). With no device
// to take them, the task plays them out itself, a frame every 20 ms.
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

// Where the task plays out by itself: never waits; false when the list was
// dropped, which is not a failure.
using SampleSink = std::function<bool(std::vector<float>)>;
// Fills its span (at least `max_pull_samples`) with the audio of the next
// turn; the samples written, 0 before playout starts (or after a failure).
using PullFrame = std::function<std::size_t(std::span<float>)>;

inline constexpr std::size_t max_pull_samples = 5760;
inline constexpr std::chrono::seconds remote_silence_limit{8};

struct ReceiveTask {
  SampleSink playback;  // used only when nobody takes `offer_frames`' source
  platform::Sender<std::string> errors;  // one "Speaker receive failed: …" on failure
  std::shared_ptr<CountsCell> counts;
  std::shared_ptr<RemoteTrack> track;
  // Given the call's playout once its decoder exists, for the device side
  // to take audio from (from any one thread; it outlives the task). Empty:
  // the task plays out to `playback` itself.
  std::function<void(PullFrame)> offer_frames;
  // How long the track may stay without any event.
  std::chrono::steady_clock::duration silence_limit = remote_silence_limit;
  // Stamps arrivals and playout turns; tests give their own.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// Runs until a failure, whose text goes to `errors`; the session aborts it
// otherwise (it is cancellable).
asio::awaitable<void> run_receive_task(ReceiveTask task);

}  // namespace voice_call
