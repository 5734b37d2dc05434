// The capture queue: stamped frames from the capture thread to the send task.
// The thread puts without ever waiting (a full queue drops the frame); the
// task awaits frames on its runtime without holding a runtime thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "call_privacy/captured_frame.hpp"
#include "platform/channel.hpp"

namespace voice_audio {

// 160 ms of audio.
inline constexpr std::size_t capture_queue_capacity = 8;

using CaptureChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, call_privacy::CapturedFrame)>;

// The capture thread's end. Dropping it closes the queue.
class CaptureSender {
 public:
  explicit CaptureSender(std::shared_ptr<CaptureChannel> channel) : channel_(std::move(channel)) {}
  CaptureSender(CaptureSender&&) noexcept = default;
  CaptureSender& operator=(CaptureSender&&) = delete;
  CaptureSender(const CaptureSender&) = delete;
  CaptureSender& operator=(const CaptureSender&) = delete;
  ~CaptureSender();

  // Never waits. False when the queue is full or the receiving end is gone;
  // the frame is then discarded.
  bool try_send(call_privacy::CapturedFrame frame);

 private:
  std::shared_ptr<CaptureChannel> channel_;
};

// The send task's end. Dropping it closes the queue.
class CaptureReceiver {
 public:
  using Polled = std::variant<call_privacy::CapturedFrame, platform::Empty, platform::Closed>;

  explicit CaptureReceiver(std::shared_ptr<CaptureChannel> channel)
      : channel_(std::move(channel)) {}
  CaptureReceiver(CaptureReceiver&&) noexcept = default;
  CaptureReceiver& operator=(CaptureReceiver&&) = delete;
  CaptureReceiver(const CaptureReceiver&) = delete;
  CaptureReceiver& operator=(const CaptureReceiver&) = delete;
  ~CaptureReceiver();

  // The next frame without waiting, or whether the queue is empty or closed.
  Polled try_receive();
  // Waits for the next frame; none once the capture thread has ended.
  // Cancellation of the awaiting coroutine ends the wait with an exception,
  // as for any Asio operation.
  asio::awaitable<std::optional<call_privacy::CapturedFrame>> receive();

 private:
  std::shared_ptr<CaptureChannel> channel_;
};

// `executor`: the runtime the receiving task runs on (completions of waits
// are delivered there, never on the capture thread).
std::pair<CaptureSender, CaptureReceiver> make_capture_queue(asio::any_io_executor executor);

}  // namespace voice_audio
