#include "voice_call/media/gst_remote_track.hpp"

#include <gst/app/gstappsink.h>

#include <asio/experimental/as_tuple.hpp>
#include <atomic>

namespace voice_call {

namespace {

// About a second of audio waits for a receive task that has not started yet;
// what comes on top of that is dropped, as it would be too old to play.
constexpr std::size_t feed_capacity = 50;

// What the appsink's callbacks share with the track. GStreamer orders the
// callbacks on its streaming thread and the release on another through its
// own locks, which the thread sanitizer cannot see: `handed` gives it an
// ordering it can (an acquire when a callback starts, a release when it ends).
struct FeedHolder {
  explicit FeedHolder(std::shared_ptr<GstRemoteTrack::Feed> f) : feed(std::move(f)) {
    handed.store(true, std::memory_order_release);
  }
  static FeedHolder& from(gpointer data) {
    auto& holder = *static_cast<FeedHolder*>(data);
    (void)holder.handed.load(std::memory_order_acquire);
    return holder;
  }
  void done() { handed.store(true, std::memory_order_release); }

  std::shared_ptr<GstRemoteTrack::Feed> feed;
  std::atomic<bool> handed{false};
};

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
  FeedHolder& holder = FeedHolder::from(data);
  GstRemoteTrack::Feed& feed = *holder.feed;
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    holder.done();
    return GST_FLOW_EOS;
  }
  TrackEvent event = OtherTrackEvent{};
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      if (auto packet = parse_rtp({map.data, map.size})) event = std::move(*packet);
      gst_buffer_unmap(buffer, &map);
    }
  }
  gst_sample_unref(sample);
  // A full or closed feed drops the event.
  feed.try_send(asio::error_code{}, std::move(event));
  holder.done();
  return GST_FLOW_OK;
}

void on_eos(GstAppSink*, gpointer data) {
  FeedHolder& holder = FeedHolder::from(data);
  holder.feed->close();
  holder.done();
}

void release_feed(gpointer data) { delete &FeedHolder::from(data); }

}  // namespace

std::shared_ptr<GstRemoteTrack> GstRemoteTrack::attach(GstElement* webrtc, GstPad* pad,
                                                       const asio::any_io_executor& executor) {
  GstObject* parent = gst_element_get_parent(webrtc);
  if (parent == nullptr) return nullptr;
  GstElement* appsink = gst_element_factory_make("appsink", nullptr);
  if (appsink == nullptr) {
    gst_object_unref(parent);
    return nullptr;
  }
  // Packets go out as they arrive: no clock, no preroll, no kept sample.
  g_object_set(appsink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);

  auto feed = std::make_shared<Feed>(executor, feed_capacity);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  callbacks.eos = on_eos;
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new FeedHolder(feed),
                             release_feed);

  gst_bin_add(GST_BIN(parent), appsink);  // the bin takes the floating reference
  GstPad* sink_pad = gst_element_get_static_pad(appsink, "sink");
  const bool linked = gst_pad_link(pad, sink_pad) == GST_PAD_LINK_OK;
  gst_object_unref(sink_pad);
  if (!linked || !gst_element_sync_state_with_parent(appsink)) {
    feed->close();
    gst_element_set_state(appsink, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(parent), appsink);
    gst_object_unref(parent);
    return nullptr;
  }
  gst_object_unref(parent);
  return std::make_shared<GstRemoteTrack>(std::move(feed));
}

asio::awaitable<TrackEvent> GstRemoteTrack::next_event() {
  auto [ec, event] =
      co_await feed_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (!ec) co_return std::move(event);
  if (ec == asio::experimental::error::channel_closed) co_return TrackEnded{};
  // A cancelled wait (the channel says channel_cancelled) is not the end of
  // the stream: it must unwind the waiter, not report the track over.
  throw asio::system_error(ec);
}

}  // namespace voice_call
