#include "capture_reader/capture_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace capture_reader {

namespace {

constexpr const char* end_of_capture_text = "capture output ended";

}  // namespace

CaptureReader::CaptureReader(platform::UniqueFd source, call_privacy::Word word)
    : source_(std::move(source)), word_(word) {}

platform::Result<std::optional<RawFrame>> CaptureReader::next_frame(
    const call_privacy::Control& control) {
  const call_privacy::Word now = control.read();
  if (call_privacy::is_stopped(now)) return std::optional<RawFrame>();

  if (now != word_) {
    // Whatever was read or is still waiting was captured under the old word.
    word_ = now;
    filled_ = 0;
    draining_ = true;
  }

  if (draining_) {
    std::uint8_t discard[drain_chunk_bytes];
    for (int i = 0; i < drain_chunks_per_attempt; ++i) {
      const ssize_t n = ::read(source_.get(), discard, sizeof discard);
      if (n > 0) continue;
      if (n == 0) return platform::error(end_of_capture_text);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        draining_ = false;
        return std::optional<RawFrame>();
      }
      if (errno == EINTR) continue;
      return platform::os_error(errno);
    }
    // Still more waiting: the next attempt goes on draining.
    return std::optional<RawFrame>();
  }

  while (filled_ < frame_bytes) {
    const ssize_t n = ::read(source_.get(), frame_.data() + filled_, frame_bytes - filled_);
    if (n > 0) {
      filled_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return platform::error(end_of_capture_text);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<RawFrame>();
    if (errno == EINTR) continue;
    return platform::os_error(errno);
  }
  filled_ = 0;
  return std::optional<RawFrame>(RawFrame{frame_, word_});
}

void CaptureReader::wait_for_input(std::chrono::milliseconds limit) const {
  // Readable, hung up or failed all end the wait; the next read tells which.
  pollfd source{source_.get(), POLLIN, 0};
  (void)::poll(&source, 1, static_cast<int>(limit.count()));
}

}  // namespace capture_reader
