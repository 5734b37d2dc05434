// Internal to this folder: the remote track of our own peer connection. The
// call's network thread pushes every RTP packet as it arrives, in arrival
// order; the receive task reads them through a thread-safe queue whose
// waiter resumes on the call's executor. No jitter buffer: reordering and
// loss are the receive task's to handle.
#pragma once

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstddef>

#include "voice_call/media/remote_track.hpp"

namespace voice_call {

class PacketTrack final : public RemoteTrack {
 public:
  using Feed = asio::experimental::concurrent_channel<void(asio::error_code, TrackEvent)>;

  // About a second of audio (50 packets of 20 ms) waits for a receive task
  // that has not started yet or fell behind.
  static constexpr std::size_t capacity = 50;

  explicit PacketTrack(const asio::any_io_executor& executor, std::size_t limit = capacity);
  ~PacketTrack() override { close(); }
  PacketTrack(const PacketTrack&) = delete;
  PacketTrack& operator=(const PacketTrack&) = delete;

  // A full queue drops its oldest packet for the new one: the newest audio is
  // the one still worth playing, and the receive task conceals the gap.
  // Nothing is taken once closed. Returns whether a packet was dropped.
  bool push(RtpPacket packet);
  asio::awaitable<TrackEvent> next_event() override;
  // The stream is over at once: the reader's next event is TrackEnded, and
  // what was still queued is dropped with the call it belonged to.
  void close() { feed_.close(); }

 private:
  Feed feed_;
};

}  // namespace voice_call
