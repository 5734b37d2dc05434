/*
 * Sender and receiver share one state under one mutex; the sender count and the receiver flag tell
 * each side when the other has gone.
 */
#include "voice_audio/engine/playback_queue.hpp"

namespace voice_audio {

PlaybackSender::PlaybackSender(std::shared_ptr<detail::PlaybackState> state)
    : state_(std::move(state)) {
  std::lock_guard guard(state_->mutex);
  ++state_->senders;
}

PlaybackSender::~PlaybackSender() {
  // A moved-from sender has handed its count on along with the state, so it must not lower it.
  if (!state_) return;
  bool last;
  {
    std::lock_guard guard(state_->mutex);
    last = --state_->senders == 0;
  }
  // The receiver may be waiting on an empty queue; this ends its wait with Closed.
  if (last) state_->ready.notify_all();
}

bool PlaybackSender::try_send(std::vector<float> samples) const {
  {
    std::lock_guard guard(state_->mutex);
    if (!state_->receiver_alive || state_->lists.size() >= playback_queue_capacity) return false;
    state_->lists.push_back(std::move(samples));
  }
  state_->ready.notify_one();
  return true;
}

void PlaybackSender::set_frame_source(FrameSource source) const {
  // Shared, so a receiver still running the old source keeps it alive while it is replaced.
  auto shared = std::make_shared<const FrameSource>(std::move(source));
  std::lock_guard guard(state_->mutex);
  state_->source = std::move(shared);
}

std::shared_ptr<const FrameSource> PlaybackReceiver::frame_source() const {
  std::lock_guard guard(state_->mutex);
  return state_->source;
}

PlaybackReceiver::~PlaybackReceiver() {
  if (!state_) return;
  std::lock_guard guard(state_->mutex);
  state_->receiver_alive = false;
  state_->lists.clear();
}

PlaybackReceiver::Received PlaybackReceiver::receive_for(
    std::chrono::steady_clock::duration limit) {
  std::unique_lock guard(state_->mutex);
  const bool woken = state_->ready.wait_for(
      guard, limit, [&] { return !state_->lists.empty() || state_->senders == 0; });
  // Lists come first: what was queued before the last sender went is still delivered.
  if (!state_->lists.empty()) {
    std::vector<float> list = std::move(state_->lists.front());
    state_->lists.pop_front();
    return list;
  }
  // With no list left, a true result can only mean that no sender remains.
  if (woken) return platform::Closed{};
  return TimedOut{};
}

std::pair<PlaybackSender, PlaybackReceiver> make_playback_queue() {
  auto state = std::make_shared<detail::PlaybackState>();
  return {PlaybackSender(state), PlaybackReceiver(state)};
}

}  // namespace voice_audio
