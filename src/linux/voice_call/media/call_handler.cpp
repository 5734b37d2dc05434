#include "voice_call/media/call_handler.hpp"

#include <asio/experimental/channel_error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <algorithm>

#include "platform/runtime.hpp"

namespace voice_call {

CallHandler::CallHandler(const asio::any_io_executor& executor,
                         std::shared_ptr<platform::Wakeup> changed)
    : executor_(executor),
      state_(std::make_shared<PeerStateCell>()),
      gathering_(std::make_shared<GatheringSignal>(executor, 1)),
      tracks_(std::make_shared<TrackQueue>(executor, 1)),
      changed_(std::move(changed)) {}

void CallHandler::on_connection_state(PeerState state) const {
  state_->store(state);
  if (changed_) changed_->signal();
}

void CallHandler::on_gathering_complete() const { gathering_->try_send(asio::error_code{}, true); }

void CallHandler::on_track(std::shared_ptr<RemoteTrack> track) const {
  // A full or closed queue refuses the track; it is released with our copy.
  tracks_->try_send(asio::error_code{}, std::move(track));
  if (changed_) changed_->signal();
}

void CallHandler::close() const {
  gathering_->close();
  tracks_->close();
}

// Races the queue against a timer and reads both results: a signal taken from
// the queue counts even when the timer finished first, so nothing is lost in
// a tie. (A timed-out wait leaves the queue unusable, see wait_track; the call
// fails then anyway.)
asio::awaitable<GatheringOutcome> CallHandler::wait_gathering(
    std::chrono::steady_clock::duration limit) const {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto [order, received, flag, timer_ec] =
      co_await asio::experimental::make_parallel_group(
          gathering_->async_receive(asio::experimental::deferred),
          timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)flag;
  (void)timer_ec;
  if (!received) co_return GatheringOutcome::complete;
  (void)order;
  if (received == asio::experimental::error::channel_closed) co_return GatheringOutcome::stopped;
  co_return GatheringOutcome::timed_out;
}

// Polled rather than awaited: in Asio 1.22 cancelling a receive that waits on
// a buffered channel leaves the channel refusing every later send, so a wait
// that timed out would make the queue drop the track that comes after it.
asio::awaitable<std::shared_ptr<RemoteTrack>> CallHandler::wait_track(
    std::chrono::steady_clock::duration limit) const {
  constexpr auto step = std::chrono::milliseconds(1);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::shared_ptr<RemoteTrack> track;
    tracks_->try_receive([&](asio::error_code ec, std::shared_ptr<RemoteTrack> taken) {
      if (!ec) track = std::move(taken);
    });
    if (track || !tracks_->is_open()) co_return track;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return nullptr;
    co_await platform::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, step));
  }
}

}  // namespace voice_call
