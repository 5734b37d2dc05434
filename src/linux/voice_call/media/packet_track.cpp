#include "voice_call/media/packet_track.hpp"

#include <asio/experimental/as_tuple.hpp>

namespace voice_call {

PacketTrack::PacketTrack(const asio::any_io_executor& executor, std::size_t limit)
    : feed_(executor, limit) {}

bool PacketTrack::push(RtpPacket packet) {
  // try_send leaves its argument alone when it refuses it.
  if (feed_.try_send(asio::error_code{}, std::move(packet))) return false;
  if (!feed_.is_open()) return false;
  feed_.try_receive([](asio::error_code, TrackEvent) {});
  feed_.try_send(asio::error_code{}, std::move(packet));
  return true;
}

asio::awaitable<TrackEvent> PacketTrack::next_event() {
  auto [ec, event] =
      co_await feed_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (!ec) co_return std::move(event);
  if (ec == asio::experimental::error::channel_closed) co_return TrackEnded{};
  // A cancelled wait (the channel says channel_cancelled) is not the end of
  // the stream: it must unwind the waiter, not report the track over.
  throw asio::system_error(ec);
}

}  // namespace voice_call
