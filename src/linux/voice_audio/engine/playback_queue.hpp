// The playback queue: what the playback thread plays. Either a frame source
// (the call's jitter buffer) that the thread takes a turn of audio from each
// time the device is about to run short, or sample lists put without waiting
// (a full queue drops the list) that it plays as they come, waiting a bounded
// time so that it can fill gaps with silence.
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

// Fills its span (frame_source_samples long) with the next turn of audio;
// returns how many samples it wrote, 0 when it has nothing to play yet.
using FrameSource = std::function<std::size_t(std::span<float>)>;
// The name the call session gives it.
using Concealer = FrameSource;
inline constexpr std::size_t frame_source_samples = 5760;  // 120 ms, the longest Opus packet

// Eight lists of any length.
inline constexpr std::size_t playback_queue_capacity = 8;

namespace detail {
struct PlaybackState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<float>> lists;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<const FrameSource> source;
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
  // From now on the playback thread takes its audio from `source` (on that
  // thread, never with the queue's lock held); lists still sent play first.
  void set_frame_source(FrameSource source) const;
  void set_concealer(Concealer source) const { set_frame_source(std::move(source)); }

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
  // The frame source the sending side set, if any.
  std::shared_ptr<const FrameSource> frame_source() const;

 private:
  std::shared_ptr<detail::PlaybackState> state_;
};

std::pair<PlaybackSender, PlaybackReceiver> make_playback_queue();

}  // namespace voice_audio
