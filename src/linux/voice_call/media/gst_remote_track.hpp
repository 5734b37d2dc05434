// Internal to this folder: the remote track of a webrtcbin peer connection.
// An appsink on the connection's RTP output turns each buffer into an event
// and queues it for the receive task; the queue is thread-safe and its waiter
// resumes on its own executor.
#pragma once

#include <gst/gst.h>

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <memory>

#include "voice_call/media/remote_track.hpp"

namespace voice_call {

class GstRemoteTrack final : public RemoteTrack {
 public:
  using Feed = asio::experimental::concurrent_channel<void(asio::error_code, TrackEvent)>;

  // Links `pad`, an RTP output pad of `webrtc`, to a new appsink in the same
  // bin. None if the appsink cannot be made or linked.
  static std::shared_ptr<GstRemoteTrack> attach(GstElement* webrtc, GstPad* pad,
                                                const asio::any_io_executor& executor);
  explicit GstRemoteTrack(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  ~GstRemoteTrack() override { close(); }
  GstRemoteTrack(const GstRemoteTrack&) = delete;
  GstRemoteTrack& operator=(const GstRemoteTrack&) = delete;

  asio::awaitable<TrackEvent> next_event() override;
  // No further events are taken; those already queued are still read.
  void close() { feed_->close(); }

 private:
  std::shared_ptr<Feed> feed_;
};

}  // namespace voice_call
