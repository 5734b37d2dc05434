// What the peer connection tells the call: its state, the end of candidate
// gathering and the remote track. The stack reports from its own threads;
// every reaction completes at once and hands over through thread-safe queues
// whose waiters resume on their own executor.
#pragma once

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <memory>

#include "platform/wakeup.hpp"
#include "voice_call/media/peer_state.hpp"
#include "voice_call/media/remote_track.hpp"

namespace voice_call {

// Each message means "gathering is complete"; its flag carries nothing (a
// channel of void(error_code) alone does not compile with Asio 1.22).
using GatheringSignal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
using TrackQueue =
    asio::experimental::concurrent_channel<void(asio::error_code, std::shared_ptr<RemoteTrack>)>;

enum class GatheringOutcome { complete, timed_out, stopped };

class CallHandler {
 public:
  // A state cell reading New, an empty gathering signal and an empty track
  // queue (capacity 1 each) whose waiters run on `executor`. `changed`, if
  // given, is signalled on every state change and on the arrival of a track.
  explicit CallHandler(const asio::any_io_executor& executor,
                       std::shared_ptr<platform::Wakeup> changed = nullptr);

  // Reactions to the stack's events.
  void on_connection_state(PeerState state) const;
  void on_gathering_complete() const;  // a second signal while one waits is dropped
  void on_track(std::shared_ptr<RemoteTrack> track) const;  // released if one waits
  // The stack is done with this handler: waiters see the queues closed.
  void close() const;

  PeerState state() const { return state_->load(); }
  const asio::any_io_executor& executor() const { return executor_; }
  const std::shared_ptr<PeerStateCell>& state_cell() const { return state_; }

  // Waits for the gathering signal at most `limit`.
  asio::awaitable<GatheringOutcome> wait_gathering(std::chrono::steady_clock::duration limit) const;
  // The queued remote track, waiting at most `limit`; none if nothing came.
  asio::awaitable<std::shared_ptr<RemoteTrack>> wait_track(
      std::chrono::steady_clock::duration limit) const;

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<PeerStateCell> state_;
  std::shared_ptr<GatheringSignal> gathering_;
  std::shared_ptr<TrackQueue> tracks_;
  std::shared_ptr<platform::Wakeup> changed_;
};

}  // namespace voice_call
