// Cuts the capture tool's output into stamped 20 ms frames without ever
// blocking, and throws away everything captured under an older control word.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "call_privacy/control.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace capture_reader {

// 960 signed 16-bit samples.
inline constexpr std::size_t frame_bytes = 1920;
// A drain attempt reads at most this many chunks of this size.
inline constexpr std::size_t drain_chunk_bytes = 4096;
inline constexpr int drain_chunks_per_attempt = 16;

struct RawFrame {
  std::array<std::uint8_t, frame_bytes> bytes;
  call_privacy::Word stamp;  // the word under which all of its bytes were read
};

class CaptureReader {
 public:
  // `source`: the read end of the capture tool's output, already non-blocking.
  // `word`: the control word read when the engine started.
  CaptureReader(platform::UniqueFd source, call_privacy::Word word);

  // A complete frame; nothing yet (none); or the failure of the source (its
  // end, or a read error). Never waits.
  platform::Result<std::optional<RawFrame>> next_frame(const call_privacy::Control& control);

  // Bytes the frame being assembled still lacks; 0 while older audio is being
  // drained, which goes on at the next attempt without waiting.
  std::size_t missing_bytes() const { return draining_ ? 0 : frame_bytes - filled_; }

  // Waits until the source has something to read, has ended or failed, or
  // `limit` has passed, whichever comes first.
  void wait_for_input(std::chrono::milliseconds limit) const;

 private:
  platform::UniqueFd source_;
  std::array<std::uint8_t, frame_bytes> frame_{};
  std::size_t filled_ = 0;
  call_privacy::Word word_;
  bool draining_ = false;
};

}  // namespace capture_reader
