// The playback queue: decoded sample lists from the receive task to the
// playback thread. The task puts without waiting (a full queue drops the
// list); the thread waits a bounded time so that it can fill gaps with silence.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "platform/channel.hpp"

namespace voice_audio {

// Fills its span with concealment for audio that has not arrived (the
// decoder's own loss concealment); returns how many samples it wrote.
using Concealer = std::function<std::size_t(std::span<float>)>;

// Eight lists of any length.
inline constexpr std::size_t playback_queue_capacity = 8;

namespace detail {
struct PlaybackState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<float>> lists;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<const Concealer> concealer;
};
}  // namespace detail

// Copyable; the queue closes for the receiver when the last copy is gone.
class PlaybackSender {
 public:
  explicit PlaybackSender(std::shared_ptr<detail::PlaybackState> state);
  PlaybackSender(const PlaybackSender& other) : PlaybackSender(other.state_) {}
  PlaybackSender& operator=(const PlaybackSender&) = delete;
  PlaybackSender(PlaybackSender&& other) noexcept : state_(std::move(other.state_)) {}
  PlaybackSender& operator=(PlaybackSender&&) = delete;
  ~PlaybackSender();

  // Never waits. False when the queue is full or the playback thread is gone;
  // the list is then dropped.
  bool try_send(std::vector<float> samples) const;
  // What the playback side calls when received audio is late. Called on the
  // playback thread, never with the queue's lock held.
  void set_concealer(Concealer concealer) const;

 private:
  std::shared_ptr<detail::PlaybackState> state_;
};

struct TimedOut {};

class PlaybackReceiver {
 public:
  using Received = std::variant<std::vector<float>, TimedOut, platform::Closed>;

  explicit PlaybackReceiver(std::shared_ptr<detail::PlaybackState> state)
      : state_(std::move(state)) {}
  PlaybackReceiver(PlaybackReceiver&&) noexcept = default;
  PlaybackReceiver& operator=(PlaybackReceiver&&) = delete;
  PlaybackReceiver(const PlaybackReceiver&) = delete;
  PlaybackReceiver& operator=(const PlaybackReceiver&) = delete;
  ~PlaybackReceiver();

  // The next list, waiting at most `limit`; Closed once every sender is gone
  // and the queue is empty.
  Received receive_for(std::chrono::steady_clock::duration limit);
  // The concealer the sending side set, if any.
  std::shared_ptr<const Concealer> concealer() const;

 private:
  std::shared_ptr<detail::PlaybackState> state_;
};

std::pair<PlaybackSender, PlaybackReceiver> make_playback_queue();

}  // namespace voice_audio
