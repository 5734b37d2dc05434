/*
 * Each attempt first compares the control word with the one the partial frame was read under, then
 * either drains the source or tops up that frame. A partial frame survives between calls, so a
 * caller can alternate next_frame with wait_for_input.
 */
#include "capture_reader/capture_reader.hpp"

namespace capture_reader {

CaptureReader::CaptureReader(std::unique_ptr<ByteSource> source, call_privacy::Word word)
    : source_(std::move(source)), word_(word) {}

platform::Result<std::optional<RawFrame>> CaptureReader::next_frame(
    const call_privacy::Control& control) {
  const call_privacy::Word now = control.read();
  // Returns before word_ is updated, so a word changed during the stop is still noticed, and
  // drained for, on the first attempt after it.
  if (call_privacy::is_stopped(now)) return std::optional<RawFrame>();

  if (now != word_) {
    // Whatever was read or is still waiting was captured under the old word.
    word_ = now;
    filled_ = 0;
    draining_ = true;
  }

  if (draining_) {
    std::uint8_t discard[drain_chunk_bytes];
    // At most 16 * 4096 = 65536 bytes, about 34 frames, go per call, so a large backlog cannot
    // hold the caller.
    for (int i = 0; i < drain_chunks_per_attempt; ++i) {
      auto n = source_->read(discard);
      if (!n) return n.error();
      // Only an empty read ends the drain; frames are built from the next call on.
      if (*n == 0) {
        draining_ = false;
        return std::optional<RawFrame>();
      }
    }
    // Still more waiting: the next attempt goes on draining.
    return std::optional<RawFrame>();
  }

  while (filled_ < frame_bytes) {
    auto n = source_->read(std::span(frame_).subspan(filled_));
    if (!n) return n.error();
    if (*n == 0) return std::optional<RawFrame>();
    filled_ += *n;
  }
  filled_ = 0;
  return std::optional<RawFrame>(RawFrame{frame_, word_});
}

void CaptureReader::wait_for_input(std::chrono::milliseconds limit) const {
  source_->wait(draining_ ? 1 : frame_bytes - filled_, limit);
}

}  // namespace capture_reader
