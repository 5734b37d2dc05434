/*
 * Wraps one Asio channel as a sending and a receiving end. Both ends share ownership of the
 * channel, so either may go first, and the one that goes closes it for the other.
 */
#include "voice_audio/engine/capture_queue.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

namespace voice_audio {

CaptureSender::~CaptureSender() {
  // A moved-from end has no channel, so only the last holder closes the queue.
  if (channel_) channel_->close();
}

bool CaptureSender::try_send(call_privacy::CapturedFrame frame) {
  return channel_->try_send(asio::error_code(), std::move(frame));
}

CaptureReceiver::~CaptureReceiver() {
  if (channel_) channel_->close();
}

CaptureReceiver::Polled CaptureReceiver::try_receive() {
  std::optional<call_privacy::CapturedFrame> got;
  // The handler runs before try_receive returns, so capturing the local by reference works.
  channel_->try_receive([&](asio::error_code ec, call_privacy::CapturedFrame frame) {
    if (!ec) got = std::move(frame);
  });
  if (got) return Polled(std::in_place_index<0>, std::move(*got));
  // Asked only after looking for a frame, because a closed channel can still hold buffered ones.
  if (!channel_->is_open()) return platform::Closed{};
  return platform::Empty{};
}

asio::awaitable<std::optional<call_privacy::CapturedFrame>> CaptureReceiver::receive() {
  // as_tuple delivers the error as a value, so a closed channel can become nullopt while other
  // errors, such as cancellation, are thrown.
  auto [ec, frame] =
      co_await channel_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (!ec) co_return std::move(frame);
  if (ec == asio::experimental::error::channel_closed) co_return std::nullopt;
  throw asio::system_error(ec);
}

std::pair<CaptureSender, CaptureReceiver> make_capture_queue(asio::any_io_executor executor) {
  auto channel = std::make_shared<CaptureChannel>(std::move(executor), capture_queue_capacity);
  return {CaptureSender(channel), CaptureReceiver(channel)};
}

}  // namespace voice_audio
